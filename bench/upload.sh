#!/usr/bin/env bash
# Upload benchmark: `trellisfab project create` of a large set of design
# files against a local development platform, compared with curl sending the
# same bytes to the same kind of presigned storage URL.
#
# Reports the wall time and throughput of both, and the peak memory of
# trellisfab against the total size of the files. Targets: trellisfab's
# throughput at least 0.9x curl's, peak memory at most 1.1x the files' total.
#
# Usage: bench/upload.sh [build-folder]   (default: build; needs the targets
#        trellisfab, trellisfab-devserver and trellisfab_bench_touch_memory)
# Environment: FILES (default 4), FILE_MIB (default 128), RUNS (default 5:
#              rounds after the first, whose medians are judged).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
exe=$build/trellisfab
dev=$build/trellisfab-devserver
touch=$build/trellisfab_bench_touch_memory
files=${FILES:-4}
mib=${FILE_MIB:-128}
runs=${RUNS:-5}
workspace=my-team

requireTools "$exe" "$dev" "$touch" /usr/bin/time curl jq || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-XXXXXX")
devpid=""
cleanup() {
  if [[ -n "$devpid" ]]; then kill "$devpid" 2>/dev/null || true; wait "$devpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- platform
# The platform keeps every upload in its memory. Each timed run gets a
# platform of its own, started before the clock runs and stopped after it, so
# that no run pays for the growth of what earlier runs stored (seen here: the
# same upload took 0.9 s against a new platform and up to 3.5 s against one
# holding a few GiB, whoever the client was).
secret="bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
config=$work/config
mkdir -p -m 700 "$config/trellisfab"
# A token signed with the same secret, stored as a logged-in user would have it.
token=$("$dev" --token-secret "$secret" --print-token --quiet 2>/dev/null)
url=""
startPlatform() {
  "$dev" --listen 127.0.0.1:0 --token-secret "$secret" --import-seconds 0 --quiet \
    --max-body-mb $((mib + 16)) >"$work/dev.out" 2>"$work/dev.err" &
  devpid=$!
  url=$(serverURL "$devpid" "$work/dev.out" "$work/dev.err" "the development platform" 100) || return 1
  jq -n --arg t "$token" --arg u "$url" '{version: 1, token: $t, api_url: $u, workspace: ""}' \
    >"$config/trellisfab/credentials.json"
  chmod 600 "$config/trellisfab/credentials.json"
}
stopPlatform() {
  kill "$devpid" 2>/dev/null || true
  wait "$devpid" 2>/dev/null || true
  devpid=""
}

# ---------------------------------------------------------------- design files
mkdir "$work/files"
for i in $(seq "$files"); do
  head -c "${mib}M" /dev/urandom >"$work/files/board$i.kicad_pcb"
done
total=$((files * mib * 1024 * 1024))
cat "$work/files"/* >/dev/null  # both runs start from the page cache

now() { date +%s.%N; }

# One timed upload with curl: new presigned URLs for the same files, then a PUT
# of each file. Prints the seconds the PUTs took.
curlRound() {
  local request slots n start i uploadUrl headers name value
  request=$(cd "$work/files" && for f in *; do jq -n --arg n "$f" --argjson s "$(stat -c %s "$f")" '{filename: $n, size: $s}'; done |
    jq -s --arg w "$workspace" '{workspace: $w, files: .}')
  slots=$(curl -sS -f -X POST -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    --data-binary "$request" "$url/v1/projects/upload-urls")
  n=$(jq '.uploads | length' <<<"$slots")
  [[ "$n" == "$files" ]] || { echo "bench: expected $files upload slots, got $n" >&2; return 1; }
  local names=(); for f in "$work/files"/*; do names+=("$f"); done
  start=$(now)
  for ((i = 0; i < n; i++)); do
    uploadUrl=$(jq -r ".uploads[$i].uploadUrl" <<<"$slots")
    headers=()
    while IFS=$'\t' read -r name value; do
      [[ -n "$name" ]] && headers+=(-H "$name: $value")
    done < <(jq -r ".uploads[$i].headers[]? | select(length == 2) | @tsv" <<<"$slots")
    curl -sS -f -o /dev/null -H 'Expect:' "${headers[@]}" -T "${names[$i]}" "$uploadUrl"
  done
  awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }'
}

# One timed `project create`. Each line of standard error is stamped as it
# arrives, so that the time spent reading the files (until "Uploading N
# file(s)...") shows apart from the uploads. Prints seconds, reading seconds
# and peak RSS in KiB.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done; }
tfRound() {
  local tfStart wall
  tfStart=$(now)
  XDG_CONFIG_HOME=$config TRELLISFAB_API_URL=$url /usr/bin/time -v -o "$work/time.txt" \
    "$exe" project create "bench-upload-$1" "$work/files" --workspace "$workspace" >"$work/tf.out" 2> >(stamp >"$work/tf.err") || {
    sleep 0.2; echo "bench: trellisfab project create failed:" >&2; cat "$work/tf.err" >&2; return 1; }
  sleep 0.2  # the stamping reader drains the pipe after the process has ended
  grep -q '^Project ID: ' "$work/tf.out" || { echo "bench: no project id in the output" >&2; return 1; }
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  echo "$(awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }' <<<"$wall")" \
    "$(awk -v s="$tfStart" '/ Uploading [0-9]+ file/ { r = $1 - s } END { print r + 0 }' "$work/tf.err")" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
}

# Rounds of one curl upload and one `project create`, the order alternating.
# The first round is reported apart: on a virtual machine, memory the guest
# has not used lately costs a fault in the host on first use (memory free for
# about a second is handed back to the host where the machine reports free
# pages, as here), and the files' buffers land on such memory (seen here: 84%
# of such a run's reading in the kernel's page clearing, 1.1-1.9 s for
# 512 MiB, against 0.1 s on memory used a moment before). In later rounds
# every timed run, curl's too, comes right after a step that takes and frees
# twice that much memory with no clock running (the files' worth for the
# client that reads them whole, as much for the platform that stores them),
# so that they show the programs' own speed; the medians of those are judged.
: >"$work/rounds.txt"
for ((round = 0; round <= runs; round++)); do
  if ((round % 2 == 0)); then order=(curl tf); else order=(tf curl); fi
  for who in "${order[@]}"; do
    startPlatform || exit 1
    if ((round > 0)); then "$touch" $((2 * files * mib + 64)) || exit 1; fi
    if [[ $who == curl ]]; then cu=$(curlRound) || exit 1; else tf=$(tfRound "$round") || exit 1; fi
    stopPlatform
  done
  echo "$round $cu $tf" >>"$work/rounds.txt"
done
median() {  # column $1 of the rounds after the first
  awk -v c="$1" 'NR > 1 { print $c }' "$work/rounds.txt" | sort -g |
    awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'
}
curlSeconds=$(median 2)
tfSeconds=$(median 3)
readSeconds=$(median 4)
rssKiB=$(awk '$5 > m { m = $5 } END { print m }' "$work/rounds.txt")  # the largest of all rounds
read -r _ firstCurl firstTf firstRead _ <<<"$(sed -n 1p "$work/rounds.txt")"

awk -v fc="$firstCurl" -v ft="$firstTf" -v fr="$firstRead" -v total="$total" -v rd="${readSeconds:-0}" -v tf="$tfSeconds" -v cu="$curlSeconds" -v rss="$rssKiB" -v files="$files" -v mib="$mib" 'BEGIN {
  mb = total / 1048576
  printf "files:             %d x %d MiB = %.0f MiB\n", files, mib, mb
  printf "first round:       curl %.2f s, trellisfab %.2f s (reading %.2f s), not judged\n", fc, ft, fr
  printf "curl -T (median):  %.2f s  (%.0f MiB/s)\n", cu, mb / cu
  printf "trellisfab create: %.2f s  (%.0f MiB/s, median)\n", tf, mb / tf
  printf "  of which reading: %.2f s  (start to the \"Uploading\" line: files read into memory)\n", rd
  printf "throughput ratio:  %.2fx curl (target >= 0.90)\n", cu / tf
  printf "peak RSS:          %.0f MiB = %.3fx the files (target <= 1.10)\n", rss / 1024, rss * 1024 / total
  ok = (cu / tf >= 0.9) && (rss * 1024 / total <= 1.1)
  printf "BENCH|upload|throughput / curl|%.2fx|>= 0.90x|%s\n", cu / tf, (cu / tf >= 0.9) ? "pass" : "fail"
  printf "BENCH|upload|peak RSS / files|%.3fx|<= 1.10x|%s\n", rss * 1024 / total, (rss * 1024 / total <= 1.1) ? "pass" : "fail"
  print ok ? "result:            PASS" : "result:            FAIL"
  exit ok ? 0 : 1
}'
