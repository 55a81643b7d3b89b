#!/usr/bin/env bash
# Memory against the size of the answer: every listing command, and `api`
# with and without --jq, fetches a 10 MiB answer of empty objects
# ("[{},{},...]", each of which a decoder could turn into a whole record or
# tree node) from bench/tools/static_server, bare and inside the object the
# command expects. /usr/bin/time takes each run's peak memory.
# Target: peak RSS at most 3x the answer for every run, which either decodes
# the answer or refuses it (exit 1 with the decoder's or the filter's memory
# bound, or the record's kind for a bare list); any other outcome fails.
#
# Usage: bench/answer_memory.sh [build-folder]   (default: build; needs the
#        targets trellisfab and trellisfab_bench_static_server)
# Environment: MIB (answer size, default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
exe=$build/trellisfab
static=$build/trellisfab_bench_static_server
mib=${MIB:-10}

requireTools "$exe" "$static" /usr/bin/time python3 || exit 1

benchWork answer-memory

# command words | answer path | key of the list in the record ("" for a bare list)
cases=(
  "workspace list|/v1/workspaces|workspaces"
  "project list -w t|/v1/projects|projects"
  "project revision list 42|/v1/projects/42/revisions|revisions"
  "project bom list 42|/v1/projects/42/bom|bomLines"
  "order list -w t|/platform/v1/orders|orders"
  "issue list -w t|/v1/issues|"
  "part search x|/v1/parts|exactMatches"
)
python3 - "$work/www" "$mib" "${cases[@]}" <<'PY'
import os, sys
www, mib = sys.argv[1], int(sys.argv[2])
n = (mib << 20) // 3
empties = "[" + ",".join(["{}"] * n) + "]"
def put(path, text):
    full = www + path
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)
for i, case in enumerate(sys.argv[3:]):
    _, path, key = case.split("|")
    put(f"/{i}/bare" + path, empties)
    put(f"/{i}/wrapped" + path, '{"%s":%s}' % (key, empties) if key else empties)
PY

"$static" "$work/www" >"$work/static.out" 2>"$work/static.err" &
staticpid=$!
pids+=("$staticpid")
staticURL=$(serverURL "$staticpid" "$work/static.out" "$work/static.err" "the static server") || exit 1
mkdir -p -m 700 "$work/config"
# A token of the right form; the static server does not look at it.
export XDG_CONFIG_HOME=$work/config TRELLISFAB_TOKEN=$(benchToken)

# The process's own floor, to show apart: what a run takes beyond it is what
# the answer costs.
/usr/bin/time -v -o "$work/time.txt" "$exe" --version >/dev/null
baseKiB=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")

# name|body bytes|exit code|peak KiB|last line of standard error
: >"$work/runs"
measure() {  # name body-file url words...
  local name=$1 body=$2 url=$3 code=0
  shift 3
  /usr/bin/time -v -o "$work/time.txt" "$exe" --api-url "$url" "$@" >/dev/null 2>"$work/err.txt" || code=$?
  printf '%s|%s|%s|%s|%s\n' "$name" "$(stat -c %s "$body")" "$code" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")" \
    "$(grep -v '^\s*$' "$work/err.txt" | grep -i 'memory\|cause\|error' | tail -1 | tr '|' '/')" >>"$work/runs"
}
i=0
for case in "${cases[@]}"; do
  IFS='|' read -r words path key <<<"$case"
  read -ra w <<<"$words"
  for shape in wrapped bare; do
    [[ -z "$key" && $shape == bare ]] && continue
    measure "$words ($shape)" "$work/www/$i/$shape$path" "$staticURL/$i/$shape" "${w[@]}"
  done
  i=$((i + 1))
done
measure "api (piped)" "$work/www/0/bare/v1/workspaces" "$staticURL/0/bare" api /v1/workspaces
measure "api --jq length" "$work/www/0/bare/v1/workspaces" "$staticURL/0/bare" api /v1/workspaces --jq length
measure "workspace list --jq length" "$work/www/0/wrapped/v1/workspaces" "$staticURL/0/wrapped" workspace list --jq length

python3 - "$work/runs" "$mib" "$baseKiB" <<'PY'
import sys
rows = [line.rstrip("\n").split("|", 4) for line in open(sys.argv[1])]
base = int(sys.argv[3])
print(f"answers of {sys.argv[2]} MiB of [{{}},{{}},...]; peak RSS of --version: {base / 1024:.1f} MiB")
print(f"{'run':<36} {'exit':>4} {'peak RSS':>10} {'RSS/answer':>10} {'above --version':>15}  outcome")
ok = True
for name, body, code, kib, err in rows:
    ratio = int(kib) * 1024 / int(body)
    above = (int(kib) - base) * 1024 / int(body)
    refused = code == "1" and ("memory" in err or "cannot decode" in err)
    outcome = "refused: " + err.strip()[:90] if refused else ("decoded" if code == "0" else "exit " + code + ": " + err.strip()[:80])
    print(f"{name:<36} {code:>4} {int(kib) / 1024:>8.1f}MiB {ratio:>9.2f}x {above:>14.2f}x  {outcome}")
worst = max(int(kib) * 1024 / int(body) for _, body, _, kib, _ in rows)
# A run that neither decodes nor refuses with the memory bound is a fault.
sound = all(code == "0" or (code == "1" and ("memory" in err or "cannot decode" in err)) for _, _, code, _, err in rows)
good = worst <= 3.0 and sound
if not sound:
    print("some run neither decoded nor refused the answer with the memory bound")
print(f"\nworst peak RSS / answer: {worst:.2f}x (target <= 3.00x): {'ok' if good else 'OVER TARGET'}")
print(f"BENCH|answer_memory|worst peak RSS / answer, {len(rows)} runs at {sys.argv[2]} MiB of [{{}},...]|{worst:.2f}x|<= 3.00x|{'pass' if good else 'fail'}")
sys.exit(0 if good else 1)
PY
