#!/usr/bin/env bash
# Memory limits: under `ulimit -v`, an answer at the 512 MiB answer cap and a
# design file of 4 GiB must end the run with one clear error report and exit
# code 1 (a refusal or "out of memory"), or finish within the limit (exit 0),
# never an abort (exit 134 and "terminate called ..."). The answers come from
# the static file server of bench/tools, as a platform would send them.
#
# Figures: per command, the exit code and the report's first line, and the
# peak RSS (in MB) it reached under the limit. Target: exit 0, or exit 1 with
# a line that begins "Error: ", for every command.
#
# Usage: bench/memory_limit.sh [build-folder]   (default: build; needs the
#        targets trellisfab and trellisfab_bench_static_server)
# Environment: ANSWER_MIB (default 512), LIMIT_MIB (the `ulimit -v` value,
#              default 3x the answer), DESIGN_GIB (default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
exe=$build/trellisfab
static=$build/trellisfab_bench_static_server
answer=${ANSWER_MIB:-512}
limit=${LIMIT_MIB:-$((3 * answer))}
design=${DESIGN_GIB:-4}

requireTools "$exe" "$static" /usr/bin/time python3 || exit 1

benchWork memory-limit

# ---------------------------------------------------------------- answers
# A body of empty records just under the cap: the cheapest bytes for the
# server, the most records for the client.
www=$work/www
mkdir -p "$www/v1" "$www/platform/v1"
python3 - "$www" "$answer" <<'PY'
import sys
root, mib = sys.argv[1], int(sys.argv[2])
n = (mib * 1024 * 1024 - 64) // 3
body = ("{}," * (n - 1)) + "{}"
for path, key in (("v1/workspaces", "workspaces"), ("platform/v1/orders", "orders")):
    with open(f"{root}/{path}", "w") as f:
        f.write('{"%s":[' % key)
        f.write(body)
        f.write("]}")
with open(f"{root}/v1/projects", "w") as f:
    f.write('{"projects":[]}')
PY
mkdir "$work/design"
truncate -s "${design}G" "$work/design/board.kicad_pcb"  # sparse: no disk, all of it to read

"$static" "$www" >"$work/static.out" 2>"$work/static.err" &
staticpid=$!
pids+=("$staticpid")
url=$(serverURL "$staticpid" "$work/static.out" "$work/static.err" "the static server") || exit 1

# A token of the right shape: the static server checks nothing.
token=$(python3 -c 'import base64,json
e=lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
print(e(b"{\"alg\":\"none\"}")+"."+e(json.dumps({"sub":"bench","exp":4102444800}).encode())+".sig")')
mkdir -p -m 700 "$work/config"
export XDG_CONFIG_HOME=$work/config TRELLISFAB_API_URL=$url TRELLISFAB_TOKEN=$token

echo "answer ${answer} MiB, design file ${design} GiB, ulimit -v $((limit * 1024)) KiB (${limit} MiB)"
allPass=1
run() {
  local name=$1
  shift
  local code=0 line rss
  ( ulimit -v $((limit * 1024)); exec /usr/bin/time -f '%M' -o "$work/rss" "$exe" "$@" ) \
    >/dev/null 2>"$work/err" || code=$?
  # The report, after the usage text some commands show first.
  line=$({ grep -m 1 '^Error: ' "$work/err" || head -n 1 "$work/err"; } | cut -c1-100)
  rss=$(( $(tail -n 1 "$work/rss" 2>/dev/null | grep -E '^[0-9]+$' || echo 0) / 1024 ))
  # Within the limit a command may finish (api writes the body through
  # without decoding it); what it may not do is end any other way than
  # through its one report.
  local result=fail
  [[ $code == 0 || ($code == 1 && $line == "Error: "*) ]] && result=pass
  [[ $result == pass ]] || allPass=0
  [[ -n ${BENCH_SHOW_ERR:-} ]] && cat "$work/err"
  printf '%-28s exit %3s  peak %5s MB  %s\n' "$name" "$code" "$rss" "$line"
  echo "BENCH|memory_limit|$name under ulimit -v ${limit} MiB: exit code, peak RSS|exit $code, ${rss} MB|exit 0, or exit 1 with an Error line|$result"
}

run "workspace list" workspace list
run "order list" order list -w bench
run "workspace list --json" workspace list --json
run "api /v1/workspaces" api /v1/workspaces
run "api --jq length" api /v1/workspaces --jq length
run "project create (${design} GiB file)" project create big-board "$work/design" -w bench
[[ $allPass == 1 ]]
