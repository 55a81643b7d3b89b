#!/usr/bin/env bash
# A large listing from the development platform: `trellisfab project list`
# of a workspace of 10,000 projects (about 2.4 MB of JSON), as the platform
# itself serves it (compressed for a client that asks, as trellisfab does),
# against curl fetching the same body uncompressed from a static file server
# (bench/tools/static_server), in one hyperfine run. Shown, not judged: the
# listing from the static server (the client's own share), and curl from the
# platform with and without compression (the platform's), and both the listing and
# curl right after a change of the platform's state (a placement marked, before each
# run), which the platform answers by encoding the listing afresh instead of sending
# the one it kept. The table must list every project.
# Target: the listing from the platform at most 2.0x curl of the same body.
#
# Usage: bench/platform_listing.sh [build-folder]   (default: build; needs the targets
#        trellisfab, trellisfab-devserver and trellisfab_bench_static_server)
# Environment: PROJECTS (default 10000), RUNS (default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
exe=$build/trellisfab
dev=$build/trellisfab-devserver
static=$build/trellisfab_bench_static_server
projects=${PROJECTS:-10000}
runs=${RUNS:-10}

requireTools "$exe" "$dev" "$static" curl hyperfine python3 || exit 1
benchWork platform-listing

python3 - "$projects" >"$work/seed.json" <<'PY'
import json, sys
n = int(sys.argv[1])
projects = [{"id": 1000 + i, "name": f"board-{i:05d}-{'rev' if i % 3 else 'proto'}",
             "description": f"Controller board {i} for the bench, four layers, mixed assembly",
             "createdAt": "2024-05-01T13:45:00Z", "updatedAt": "2024-06-%02dT09:30:00Z" % (1 + i % 28),
             "revisions": []} for i in range(n)]
# One BOM line, for the change before each fresh listing.
projects[0]["revisions"] = [{"id": 1, "number": 1, "createdAt": "2024-05-01T13:45:00Z", "edaTool": "CSV", "files": [],
                             "bomLines": [{"id": 1, "value": "10k", "placements": [{"ref": "R1"}]}]}]
json.dump({"defaultUser": 1, "users": [{"id": 1, "name": "Bench User", "email": "bench@example.com"}],
           "workspaces": [{"id": 1, "slug": "bench", "name": "Bench", "members": [1], "projects": projects,
                           "orders": [], "issues": [], "comments": []}]}, sys.stdout)
PY

startPlatform "$dev" "$work" "$work/seed.json" || exit 1
export XDG_CONFIG_HOME=$work/config TRELLISFAB_TOKEN=$token TRELLISFAB_API_URL=$url

path=/v1/projects?workspace=bench
curl -sS -f -H "Authorization: Bearer $token" -o "$work/body.json" "$url$path"
bodyBytes=$(stat -c %s "$work/body.json")
mkdir -p "$work/www/v1"
ln "$work/body.json" "$work/www/v1/projects"
"$static" "$work/www" >"$work/static.out" 2>"$work/static.err" &
staticpid=$!
pids+=("$staticpid")
staticURL=$(serverURL "$staticpid" "$work/static.out" "$work/static.err" "the static server") || exit 1

rows=$("$exe" project list -w bench | tail -n +2 | wc -l)
[[ $rows == "$projects" ]] || { echo "bench: the listing shows $rows projects, not $projects" >&2; exit 1; }

hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  --command-name curl "curl -sS -f -o /dev/null -H 'Authorization: Bearer $token' $staticURL$path" \
  --command-name list "$exe project list -w bench" \
  --command-name list@static "$exe project list -w bench --api-url $staticURL" \
  --command-name curl@dev "curl -sS -f -o /dev/null -H 'Authorization: Bearer $token' $url$path" \
  --command-name curl@dev-compressed "curl -sS -f -o /dev/null --compressed -H 'Authorization: Bearer $token' $url$path" >&2
hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/fresh.json" \
  --prepare "curl -sS -f -o /dev/null -X PUT -H 'Authorization: Bearer $token' -H 'Content-Type: application/json' --data '{\"dnp\":true}' $url/v1/bom/1/placements/R1/dnp" \
  --command-name list-fresh "$exe project list -w bench" \
  --command-name curl@dev-fresh "curl -sS -f -o /dev/null -H 'Authorization: Bearer $token' $url$path" >&2

python3 - "$work/times.json" "$work/fresh.json" "$bodyBytes" "$projects" <<'PY'
import json, sys
t = {r["command"]: r["median"] for f in sys.argv[1:3] for r in json.load(open(f))["results"]}
body, n = int(sys.argv[3]), int(sys.argv[4])
print(f"listing of {n} projects, body {body / 1e6:.1f} MB")
for name in ("curl", "list", "list@static", "curl@dev", "curl@dev-compressed", "list-fresh", "curl@dev-fresh"):
    print(f"{name:<22} {t[name] * 1e3:>9.1f}ms {t[name] / t['curl']:>7.2f}x")
ratio = t["list"] / t["curl"]
print(f"BENCH|platform_listing|project list of {n} from the platform / curl of the body uncompressed|{ratio:.2f}x|<= 2.00x|"
      f"{'pass' if round(ratio, 2) <= 2.0 else 'fail'}")
PY
