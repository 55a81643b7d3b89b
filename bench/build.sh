#!/usr/bin/env bash
# First build of the client and the development platform, as a fresh clone
# makes it for scripts/demo.sh, before and after: the "before" commit
# (exported with git archive into a temporary folder) and the current tree
# (with its uncommitted changes), each from a new build folder configured
# like scripts/setup.sh configures build/ (RelWithDebInfo, Ninja), then
#   cmake --build DIR -jN --target trellisfab trellisfab-devserver
# with ccache switched off, so every object is compiled. The two sides take
# turns (before first in odd runs, after first in even ones), so that the
# load of other work on the machine falls on both. With taskset, every build
# runs on the same two cores (TRELLISFAB_BENCH_CPUS), the machine the target
# is set for. Only the build is timed, not the configure step.
#
# Per build: the wall time and the CPU time (user + system of the whole
# build, every compiler and linker run), which moves far less than the wall
# time when other work shares the machine. The verdict compares the median
# CPU times; the target is at most half of the before commit's.
#
# Usage: bench/build.sh [-r RUNS] [-j JOBS] [BEFORE]
#   BEFORE  the commit to compare against (default ee1171a: before fmt was
#           compiled once and the third-party headers precompiled)
#   -r      builds of each side (default 3)
#   -j      parallel jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=3 jobs=2
while getopts 'r:j:' o; do
  case $o in
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '/^# Usage/,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
before=${1:-ee1171a}
before_rev=$(git rev-parse --short "$before^{commit}")
after_rev="$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . || echo +changes)"

pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${TRELLISFAB_BENCH_CPUS:-0,1}"); fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-build-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/before-src"
git archive "$before_rev" | tar -x -C "$dir/before-src"

export CCACHE_DISABLE=1
# build SIDE SOURCE: one first build; appends "side wall cpu user sys objects pch" to $dir/results.
build() {
  local side=$1 src=$2 b="$dir/build-$1"
  rm -rf "$b"
  cmake -S "$src" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  "${pin[@]}" /usr/bin/time -f '%e %U %S' -o "$dir/time" \
      cmake --build "$b" -j "$jobs" --target trellisfab trellisfab-devserver >"$dir/log" 2>&1 \
      || { tail -40 "$dir/log" >&2; exit 1; }
  local wall user sys cpu objects pch
  read -r wall user sys <"$dir/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
  # Compiled objects (a unity object holds several source files) and precompiled headers, apart.
  objects=$(awk 'NR > 1 && $4 ~ /\.o$/' "$b/.ninja_log" | wc -l)
  pch=$(awk 'NR > 1 && $4 ~ /\.gch$/' "$b/.ninja_log" | wc -l)
  printf '%-6s %-14s wall %7.1f s  cpu %6.1f s (user %s + sys %s)  %3d objects + %d pch  load %s\n' \
      "$side" "$([[ $side == before ]] && echo "$before_rev" || echo "$after_rev")" "$wall" "$cpu" "$user" "$sys" \
      "$objects" "$pch" "$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "$side $wall $cpu $user $sys $objects $pch" >>"$dir/results"
  rm -rf "$b"
}

echo "first build, -j$jobs${pin:+, ${pin[*]}}, $runs runs of each side, ccache off"
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then
    build before "$dir/before-src"; build after "$root"
  else
    build after "$root"; build before "$dir/before-src"
  fi
done

# stats SIDE FIELD: "median min max" of one column over that side's runs.
stats() {
  awk -v s="$1" -v f="$2" '$1 == s { print $f }' "$dir/results" | sort -n |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                            printf "%.1f %.1f %.1f", m, v[1], v[NR] }'
}
read -r bc bcmin bcmax <<<"$(stats before 3)"
read -r ac acmin acmax <<<"$(stats after 3)"
read -r bw bwmin bwmax <<<"$(stats before 2)"
read -r aw awmin awmax <<<"$(stats after 2)"
echo "before cpu: median ${bc} s (${bcmin}-${bcmax}), wall: median ${bw} s (${bwmin}-${bwmax})"
echo "after  cpu: median ${ac} s (${acmin}-${acmax}), wall: median ${aw} s (${awmin}-${awmax})"
ratio=$(awk -v a="$ac" -v b="$bc" 'BEGIN { printf "%.2f", a / b }')
wratio=$(awk -v a="$aw" -v b="$bw" 'BEGIN { printf "%.2f", a / b }')
# The ratio of each run's pair, built back to back.
pairs=$(awk '$1 == "before" { b[++nb] = $3 } $1 == "after" { a[++na] = $3 }
             END { for (i = 1; i <= na; i++) printf "%s%.2f", (i > 1 ? " " : ""), a[i] / b[i] }' "$dir/results")
echo "cpu ratio: ${ratio}x of medians (per run: $pairs); wall ratio: ${wratio}x"
ok=$(awk -v r="$ratio" 'BEGIN { print (r <= 0.5) ? "pass" : "fail" }')
echo "BENCH|build|first build CPU time ${ac} s / ${bc} s at ${before_rev} (medians of ${runs}, -j${jobs})|${ratio}x|<= 0.50x|$ok"
