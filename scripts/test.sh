#!/usr/bin/env bash
# Sets up, builds and runs every test: the RelWithDebInfo build, the shipped
# package installed with dpkg, then the build
# with AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target
# for a short while (FUZZ_SECONDS each, 15 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The shipped package: the release build (build-release/, kept between
# runs), the packages in dist/, then the client package installed with dpkg
# and checked from outside the tree (skipped, exit 77, without root).
./scripts/package.sh
bash tests/package/installed_test.sh dist || [[ $? == 77 ]]
if [[ "${TRELLISFAB_SANITIZE_BUILD:-1}" == 1 ]]; then
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi
if [[ "${TRELLISFAB_FUZZ_BUILD:-1}" == 1 ]]; then
  ./fuzz/run.sh "${FUZZ_SECONDS:-15}"
fi
