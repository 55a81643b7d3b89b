#!/usr/bin/env bash
# Runs every benchmark of bench/ in turn and writes the figures they report
# to docs/performance.md, so that one command shows where the tool stands.
# Each benchmark prints one line per judged figure:
#   BENCH|<benchmark>|<figure>|<value>|<target>|pass or fail
# A benchmark that stops before printing any is listed as failed.
#
# Usage: bench/run.sh [build-folder]   (default: build; needs the targets
#        trellisfab, trellisfab-devserver and trellisfab_update_child)
# Environment: BENCH_SKIP, names of benchmarks to leave out (e.g. "build",
#        which builds the tree twice over); each is listed as skipped.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$root/docs/performance.md

work=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

: >"$work/figures"
for script in "$root"/bench/*.sh; do
  name=$(basename "$script" .sh)
  [[ $name == run || $name == lib ]] && continue  # the runner and the shared functions
  if [[ " ${BENCH_SKIP:-} " == *" $name "* ]]; then
    echo "BENCH|$name|(skipped: BENCH_SKIP)|-|-|skipped" >>"$work/figures"
    continue
  fi
  args=("$build")
  [[ $name == startup ]] && args=("$build/trellisfab")  # it takes the executable
  [[ $name == build ]] && args=()  # it makes its own build folders, before and after
  echo "==================== $name" >&2
  bash "$script" "${args[@]}" | tee "$work/$name.out"
  code=${PIPESTATUS[0]}
  if grep -q '^BENCH|' "$work/$name.out"; then
    grep '^BENCH|' "$work/$name.out" >>"$work/figures"
  else
    echo "BENCH|$name|(stopped with exit code $code before reporting)|-|-|fail" >>"$work/figures"
  fi
done

{
  echo "# Performance"
  echo
  echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores,"
  echo "$(uname -sm), build \`$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)\`."
  echo "Each benchmark script says what it measures and how; run one alone for its full report."
  echo "Where the time and memory go, and what was tried: \`docs/performance-notes.md\`."
  echo
  echo "| Benchmark | Figure | Value | Target | Result |"
  echo "|---|---|---|---|---|"
  while IFS='|' read -r _ bench figure value target result; do
    echo "| $bench | $figure | $value | $target | $result |"
  done <"$work/figures"
} >"$out"
echo >&2
cat "$out"
! grep -q '|fail$' "$work/figures"
