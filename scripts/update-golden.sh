#!/usr/bin/env bash
# Rewrites the golden files under tests/golden/ from the program as built:
# the tests that compare against them run in write mode. Review the result
# with `git diff tests/golden` and commit it with the change that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[[ -f "$build/build.ninja" ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target trellisfab_tests
TRELLISFAB_UPDATE_GOLDEN=1 "$build/trellisfab_tests" --gtest_filter='CmdTree.HelpOfEveryCommandMatchesTheGoldenFiles'
git status --short tests/golden
