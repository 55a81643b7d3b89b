#!/usr/bin/env bash
# Self-update benchmark: a large release served from a local release
# location, downloaded by the self-update core (download, SHA-256, flush to
# disk, checksum list, rename) and by `curl -o`, taking turns in one run.
# Reports both throughputs (medians) and their ratio, and the update's peak
# memory against a run that only starts and ends the same executable.
# Targets: update throughput at least 0.9x curl's; peak RSS at most 16 MiB
# above the no-op run, whatever the release's size.
#
# The judged figures come from a static file server that sends with sendfile,
# as release hosts do, so that the server takes as little processor time as a
# server can and the clients under test get the rest. The same two downloads
# from the development platform, whose server copies every byte through its
# own memory, are shown for comparison. On a machine of two cores that server
# takes one of them, and the update, which hashes on a second thread, shares
# the other with its receiving; curl, on one thread, is faster from it than
# from the static server (seen here: 0.10-0.11 s against 0.12-0.14 s). See
# docs/performance-notes.md.
#
# Usage: bench/update.sh [build-folder]   (default: build; needs the targets
#        trellisfab_update_child, trellisfab_bench_static_server and
#        trellisfab-devserver)
# Environment: RELEASE_MIB (default 100), RUNS (default 31).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
child=$build/trellisfab_update_child
dev=$build/trellisfab-devserver
static=$build/trellisfab_bench_static_server
mib=${RELEASE_MIB:-100}
runs=${RUNS:-31}

requireTools "$child" "$dev" "$static" /usr/bin/time curl sha256sum || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-XXXXXX")
devpid=""
staticpid=""
cleanup() {
  local pid
  for pid in $devpid $staticpid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- release location
mkdir "$work/release" "$work/bin"
# The update installs only an executable for this machine: the release is the
# ELF header of the client built here, then random bytes to the size asked.
{ head -c 64 "$build/trellisfab"; head -c $((mib * 1024 * 1024 - 64)) /dev/urandom; } >"$work/release/trellisfab"
secret="bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$dev" --listen 127.0.0.1:0 --token-secret "$secret" --seed "$root/devserver/fixtures/seed.json" \
  --release-dir "$work/release" --quiet \
  >"$work/dev.out" 2>"$work/dev.err" &
devpid=$!
devbase=$(serverURL "$devpid" "$work/dev.out" "$work/dev.err" "the development platform")/releases/latest || exit 1

# The same build (a second link to the file) and its checksum list under a
# static server's root.
latest=$work/www/releases/latest
mkdir -p "$latest/linux/amd64"
ln "$work/release/trellisfab" "$latest/linux/amd64/trellisfab"  # one file, one copy in the page cache
echo "$(sha256sum <"$work/release/trellisfab" | cut -d' ' -f1)  trellisfab-linux-amd64" >"$latest/SHA256SUMS"
"$static" "$work/www" >"$work/static.out" 2>"$work/static.err" &
staticpid=$!
base=$(serverURL "$staticpid" "$work/static.out" "$work/static.err" "the static server")/releases/latest || exit 1

# The "installed" executable the update replaces on every run.
printf '#!/bin/sh\n' >"$work/bin/trellisfab"
chmod 755 "$work/bin/trellisfab"
for b in "$base" "$devbase"; do
  "$child" "$b" "$work/bin/trellisfab" 2>"$work/check.err" || { cat "$work/check.err" >&2; exit 1; }
  cmp -s "$work/bin/trellisfab" "$work/release/trellisfab" || { echo "bench: wrong build installed from $b" >&2; exit 1; }
  printf '#!/bin/sh\n' >"$work/bin/trellisfab"
done

# ---------------------------------------------------------------- throughput
# The contenders take turns, in a rotating order, so that the load of a shared
# machine falls on all of them alike; medians keep one stalled run from
# deciding. Each run starts like a fresh install: curl writes a new file, the
# update replaces a small installed file, and nothing from the previous run is
# still being written back. (Replacing a same-size installed build also frees
# its blocks: a cost of the file system, about that of deleting the file.)
# "curl -o + sync" has the update's durability; it is shown, not judged, as
# are the two downloads from the development platform.
names=(curl update curl+sync curl@dev update@dev)
prepares=("rm -f $work/curl.out && sync"
          "printf '#!/bin/sh\\n' >$work/bin/trellisfab && sync"
          "rm -f $work/curl.out && sync"
          "rm -f $work/curl.out && sync"
          "printf '#!/bin/sh\\n' >$work/bin/trellisfab && sync")
commands=("curl -sS -f -o $work/curl.out $base/linux/amd64/trellisfab"
          "$child $base $work/bin/trellisfab"
          "curl -sS -f -o $work/curl.out $base/linux/amd64/trellisfab && sync $work/curl.out"
          "curl -sS -f -o $work/curl.out $devbase/linux/amd64/trellisfab"
          "$child $devbase $work/bin/trellisfab")
for ((round = 0; round < runs + 1; round++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    j=$(((k + round) % ${#names[@]}))
    bash -c "${prepares[$j]}"
    start=$(date +%s%N)
    bash -c "${commands[$j]}" >/dev/null 2>"$work/run.err" || { cat "$work/run.err" >&2; exit 1; }
    end=$(date +%s%N)
    ((round == 0)) || echo "${names[$j]} $(((end - start) / 1000))"  # round 0 warms up
  done
done >"$work/times.txt"
median() {  # seconds
  awk -v n="$1" '$1 == n { print $2 }' "$work/times.txt" | sort -n |
    awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) / 1e6 }'
}
curlMedian=$(median curl)
updateMedian=$(median update)
syncMedian=$(median curl+sync)
devCurlMedian=$(median curl@dev)
devUpdateMedian=$(median update@dev)

# ---------------------------------------------------------------- memory
rss() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
/usr/bin/time -v -o "$work/noop.txt" "$child" --noop
/usr/bin/time -v -o "$work/update.txt" "$child" "$base" "$work/bin/trellisfab" 2>/dev/null
noopKiB=$(rss "$work/noop.txt")
updateKiB=$(rss "$work/update.txt")

awk -v mib="$mib" -v cu="$curlMedian" -v up="$updateMedian" -v cs="$syncMedian" -v dc="$devCurlMedian" -v du="$devUpdateMedian" -v noop="$noopKiB" -v upd="$updateKiB" 'BEGIN {
  printf "release:           %d MiB\n", mib
  printf "curl -o (median):  %.3f s  (%.0f MiB/s)\n", cu, mib / cu
  printf "update (median):   %.3f s  (%.0f MiB/s)\n", up, mib / up
  printf "curl -o + sync:    %.3f s  (%.0f MiB/s, for comparison)\n", cs, mib / cs
  printf "throughput ratio:  %.2fx curl (target >= 0.90)\n", cu / up
  printf "from the development platform (shown, not judged): curl -o %.3f s, update %.3f s, %.2fx\n", dc, du, dc / du
  printf "peak RSS:          %.1f MiB update, %.1f MiB no-op: +%.1f MiB (target <= 16)\n", upd / 1024, noop / 1024, (upd - noop) / 1024
  ok = (cu / up >= 0.9) && ((upd - noop) / 1024 <= 16)
  printf "BENCH|update|throughput / curl|%.2fx|>= 0.90x|%s\n", cu / up, (cu / up >= 0.9) ? "pass" : "fail"
  printf "BENCH|update|peak RSS above no-op|%.1f MiB|<= 16 MiB|%s\n", (upd - noop) / 1024, ((upd - noop) / 1024 <= 16) ? "pass" : "fail"
  print ok ? "result:            PASS" : "result:            FAIL"
  exit ok ? 0 : 1
}'
