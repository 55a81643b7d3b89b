#!/usr/bin/env bash
# A small API call over plain HTTP: `trellisfab workspace list --json`
# against the development platform (its built-in fixture), and curl making
# the same request (the token, a compressed answer asked for and unpacked),
# in one hyperfine run. Both pay the same platform; the figure is what the
# client adds: start, the request, decoding and writing the answer.
# Target: at most 1.0x curl.
#
# Usage: bench/http.sh [build-folder]   (default: build; needs the targets
#        trellisfab and trellisfab-devserver)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
exe=$build/trellisfab
dev=$build/trellisfab-devserver

requireTools "$exe" "$dev" curl hyperfine python3 || exit 1
benchWork http

startPlatform "$dev" "$work" || exit 1
export XDG_CONFIG_HOME=$work/config TRELLISFAB_TOKEN=$token TRELLISFAB_API_URL=$url

"$exe" workspace list --json >"$work/list.json"
curl -sS -f --compressed -H "Authorization: Bearer $token" -o "$work/body.json" "$url/v1/workspaces"
python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != json.load(open(sys.argv[2])))' \
  "$work/list.json" "$work/body.json" || { echo "bench: workspace list --json is not the answer" >&2; exit 1; }

hyperfine -N --warmup 20 --min-runs 200 --export-json "$work/times.json" \
  --command-name curl "curl -sS -f --compressed -o /dev/null -H 'Authorization: Bearer $token' $url/v1/workspaces" \
  --command-name "workspace list --json" "$exe workspace list --json" >&2

python3 - "$work/times.json" <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
for name in ("curl", "workspace list --json"):
    print(f"{name:<24} {t[name] * 1e3:>8.3f}ms {t[name] / t['curl']:>6.2f}x")
ratio = t["workspace list --json"] / t["curl"]
print(f"BENCH|http|workspace list --json / curl, plain HTTP|{ratio:.2f}x|<= 1.00x|{'pass' if round(ratio, 2) <= 1.0 else 'fail'}")
PY
