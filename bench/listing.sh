#!/usr/bin/env bash
# Listing at scale: `project list` of a workspace with 100,000 projects
# (names, descriptions, times as the platform writes them), the table and
# --json, against curl fetching the same body from bench/tools/static_server.
# hyperfine times the three; /usr/bin/time takes the peak memory of the two
# trellisfab runs.
# Targets: the table at most 3x curl's time; peak memory of either run at
# most 1.5x the answer.
#
# Usage: bench/listing.sh [build-folder]   (default: build; needs the targets
#        trellisfab and trellisfab_bench_static_server)
# Environment: PROJECTS (default 100000), RUNS (default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
exe=$build/trellisfab
static=$build/trellisfab_bench_static_server
projects=${PROJECTS:-100000}
runs=${RUNS:-5}

requireTools "$exe" "$static" /usr/bin/time curl hyperfine python3 || exit 1

benchWork listing

mkdir -p "$work/www/v1"
python3 - "$projects" >"$work/www/v1/projects" <<'PY'
import json, random, sys
random.seed(7)
n = int(sys.argv[1])
words = ["power", "sensor", "motor", "driver", "board", "controller", "led", "usb", "bridge", "audio", "rf", "test"]
out = []
for i in range(n):
    name = "-".join(random.sample(words, 2)) + f"-{i}"
    p = {"id": 1000 + i, "name": name,
         "description": f"Revision board for the {random.choice(words)} {random.choice(words)} line, batch {i % 97}",
         "createdAt": "2024-05-01T13:45:00Z", "updatedAt": "2024-06-%02dT08:%02d:00Z" % (1 + i % 28, i % 60)}
    if random.random() < 0.8:
        p["latestRevisionId"] = 50000 + i
        p["latestRevisionNumber"] = 1 + i % 9
    out.append(p)
sys.stdout.write(json.dumps({"projects": out}, separators=(",", ":")))
PY
bodyBytes=$(stat -c %s "$work/www/v1/projects")

"$static" "$work/www" >"$work/static.out" 2>"$work/static.err" &
staticpid=$!
pids+=("$staticpid")
staticURL=$(serverURL "$staticpid" "$work/static.out" "$work/static.err" "the static server") || exit 1
mkdir -p -m 700 "$work/config"
export XDG_CONFIG_HOME=$work/config TRELLISFAB_TOKEN=$(benchToken)

# The table has one row per project, and --json is the record as jq writes
# it (absent revision fields as null).
rows=$("$exe" --api-url "$staticURL" project list -w bench | wc -l)
[[ $rows == $((projects + 1)) ]] || { echo "bench: the table has $rows lines, not $((projects + 1))" >&2; exit 1; }
if command -v jq >/dev/null; then
  "$exe" --api-url "$staticURL" project list -w bench --json | cmp -s - <(jq --indent 2 \
    '{projects: [.projects[] | {id, name, description, createdAt, updatedAt, latestRevisionId, latestRevisionNumber}]}' \
    "$work/www/v1/projects") || {
    echo "bench: --json differs from the record as jq writes it" >&2; exit 1; }
fi

hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --command-name curl "curl -sS -f -o /dev/null $staticURL/v1/projects?workspace=bench" \
  --command-name table "$exe --api-url $staticURL project list -w bench" \
  --command-name json "$exe --api-url $staticURL project list -w bench --json" >&2

rss() {  # KiB
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
tableKiB=$(rss "$exe" --api-url "$staticURL" project list -w bench)
jsonKiB=$(rss "$exe" --api-url "$staticURL" project list -w bench --json)

python3 - "$work/times.json" "$bodyBytes" "$projects" "$tableKiB" "$jsonKiB" <<'PY'
import json, sys
times = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
body, n = int(sys.argv[2]), int(sys.argv[3])
rss = {"table": int(sys.argv[4]) * 1024, "json": int(sys.argv[5]) * 1024}
med = {k: v["median"] for k, v in times.items()}
print(f"project list: {n} projects, body {body / 1e6:.1f} MB")
for name in ("curl", "table", "json"):
    extra = f"  peak RSS {rss[name] / 1e6:.1f} MB ({rss[name] / body:.2f}x the body)" if name in rss else ""
    print(f"{name:<6} median {med[name]:.3f}s{extra}")
figures = [
    ("table time / curl (static server)", med["table"] / med["curl"], 3.0),
    ("--json time / curl (static server)", med["json"] / med["curl"], None),
    ("table peak RSS / body", rss["table"] / body, 1.5),
    ("--json peak RSS / body", rss["json"] / body, 1.5),
]
ok = True
for name, value, target in figures:
    good = target is None or value <= target
    ok &= good
    shown = f"<= {target:.2f}x" if target else "shown"
    print(f"BENCH|listing|{name}|{value:.2f}x|{shown}|{'pass' if good else 'fail'}")
sys.exit(0 if ok else 1)
PY
