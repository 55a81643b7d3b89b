#!/usr/bin/env bash
# Self-update benchmark: a large release served by the local development
# platform, downloaded by the self-update core (download, SHA-256, flush to
# disk, checksum list, rename) and by `curl -o`, alternately in one hyperfine
# run. Reports both throughputs and their ratio, and the update's peak memory
# against a run that only starts and ends the same executable.
# Targets: update throughput at least 0.9x curl's; peak RSS at most 16 MiB
# above the no-op run, whatever the release's size.
#
# Usage: bench/update.sh [build-folder]   (default: build; needs the targets
#        trellisfab_update_child and trellisfab-devserver)
# Environment: RELEASE_MIB (default 100), RUNS (default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
child=$build/trellisfab_update_child
dev=$build/trellisfab-devserver
mib=${RELEASE_MIB:-100}
runs=${RUNS:-10}

for tool in "$child" "$dev" /usr/bin/time curl hyperfine jq; do
  [[ -x "$tool" ]] || command -v "$tool" >/dev/null || { echo "bench: missing $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-XXXXXX")
devpid=""
cleanup() {
  if [[ -n "$devpid" ]]; then kill "$devpid" 2>/dev/null || true; wait "$devpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- release location
mkdir "$work/release" "$work/bin"
head -c "${mib}M" /dev/urandom >"$work/release/trellisfab"
secret="bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$dev" --listen 127.0.0.1:0 --token-secret "$secret" --release-dir "$work/release" --quiet \
  >"$work/dev.out" 2>"$work/dev.err" &
devpid=$!
url=""
for _ in $(seq 300); do
  url=$(sed -n 's/^listening on //p' "$work/dev.out")
  [[ -n "$url" ]] && break
  kill -0 "$devpid" 2>/dev/null || { cat "$work/dev.err" >&2; exit 1; }
  sleep 0.1
done
[[ -n "$url" ]] || { echo "bench: the development platform did not start" >&2; exit 1; }
base=$url/releases/latest
rm "$work/release/trellisfab"  # the platform holds it in memory

# The "installed" executable the update replaces on every run.
printf '#!/bin/sh\n' >"$work/bin/trellisfab"
chmod 755 "$work/bin/trellisfab"
"$child" "$base" "$work/bin/trellisfab" 2>"$work/check.err" || { cat "$work/check.err" >&2; exit 1; }
[[ $(stat -c %s "$work/bin/trellisfab") == $((mib * 1048576)) ]] || { echo "bench: wrong size installed" >&2; exit 1; }

# ---------------------------------------------------------------- throughput
hyperfine --warmup 1 --runs "$runs" --export-json "$work/hf.json" --style basic \
  -n curl "curl -sS -f -o $work/curl.out $base/linux/amd64/trellisfab" \
  -n update "$child $base $work/bin/trellisfab" >&2
curlMean=$(jq '.results[] | select(.command == "curl") | .mean' "$work/hf.json")
updateMean=$(jq '.results[] | select(.command == "update") | .mean' "$work/hf.json")

# ---------------------------------------------------------------- memory
rss() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
/usr/bin/time -v -o "$work/noop.txt" "$child" --noop
/usr/bin/time -v -o "$work/update.txt" "$child" "$base" "$work/bin/trellisfab" 2>/dev/null
noopKiB=$(rss "$work/noop.txt")
updateKiB=$(rss "$work/update.txt")

awk -v mib="$mib" -v cu="$curlMean" -v up="$updateMean" -v noop="$noopKiB" -v upd="$updateKiB" 'BEGIN {
  printf "release:           %d MiB\n", mib
  printf "curl -o:           %.3f s  (%.0f MiB/s)\n", cu, mib / cu
  printf "update:            %.3f s  (%.0f MiB/s)\n", up, mib / up
  printf "throughput ratio:  %.2fx curl (target >= 0.90)\n", cu / up
  printf "peak RSS:          %.1f MiB update, %.1f MiB no-op: +%.1f MiB (target <= 16)\n", upd / 1024, noop / 1024, (upd - noop) / 1024
  ok = (cu / up >= 0.9) && ((upd - noop) / 1024 <= 16)
  print ok ? "result:            PASS" : "result:            FAIL"
  exit ok ? 0 : 1
}'
