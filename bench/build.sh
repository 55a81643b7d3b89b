#!/usr/bin/env bash
# First build of the client and the development platform, as a fresh clone
# makes it: a new build folder configured like scripts/setup.sh configures
# build/ (RelWithDebInfo, Ninja), then
#   cmake --build DIR --target trellisfab trellisfab-devserver
# with ccache switched off, so every object is compiled. Prints the wall time
# and the CPU time (user + system of every compiler and linker run), which
# moves far less than the wall time when other work shares the machine.
# Target: at most half of the CPU time before fmt was compiled once and the
# third-party headers precompiled (BEFORE_CPU: 545 s, measured the same way
# at commit ee1171a, -j2, on the shared 2-core machine at a load of 5 to 11,
# right before the figure after; docs/performance-notes.md has both runs).
# Usage: bench/build.sh [ignored] [-jN]   (default: -j of nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

BEFORE_CPU=${BEFORE_CPU:-545}
jobs=${2:-"-j$(nproc)"}
dir=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-build-XXXXXX")
trap 'rm -rf "$dir"' EXIT

export CCACHE_DISABLE=1
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
/usr/bin/time -f '%e %U %S' -o "$dir/time" \
    cmake --build "$dir" "$jobs" --target trellisfab trellisfab-devserver >"$dir/log" \
    || { tail -40 "$dir/log" >&2; exit 1; }
read -r wall user sys <"$dir/time"
cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }')
objects=$(grep -c 'Building CXX object' "$dir/log" || true)
echo "objects compiled: $objects"
echo "wall time:        ${wall} s ($jobs, load average when it ended: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "cpu time:         ${cpu} s (user ${user} s + system ${sys} s)"
if [[ $BEFORE_CPU != 0 ]]; then
  ratio=$(awk -v a="$cpu" -v b="$BEFORE_CPU" 'BEGIN { printf "%.2f", a / b }')
  ok=$(awk -v r="$ratio" 'BEGIN { print (r <= 0.5) ? "pass" : "fail" }')
  echo "BENCH|build|first build CPU time ${cpu} s / ${BEFORE_CPU} s before|${ratio}x|<= 0.50x|$ok"
fi
