#!/usr/bin/env bash
# BOM listing benchmark: a BOM of 100,000 lines (about 50 MB of JSON, with
# realistic references, values, footprints and part data) served by the local
# development platform. The body is fetched once from the platform and then
# served, byte for byte, by a static file server that sends with sendfile
# (bench/tools/static_server), so that the judged figures measure the clients
# and not the platform's own JSON encoding. In one run, hyperfine times
#   - `trellisfab project bom list` (the table) and `... --json`, both against
#     the static server,
#   - jq drawing the same table from the same body saved to a file,
#   - curl fetching the same body from the static server,
# and, shown but not judged, curl and the table against the development
# platform itself. /usr/bin/time takes the peak memory of the two trellisfab
# runs. The table must be byte for byte what jq draws, and --json the body as
# jq re-indents it.
# Targets: the table in at most 0.5x jq's time and 4x curl's (both from the
# static server), --json in at most 4x curl's; peak memory of the table at
# most 1.5x the body, of --json 2.5x. Shown beside them, when the tool is
# built (libsimdjson-dev): the client's decoder against simdjson's DOM parse
# of the same body in one process (bench/tools/decode_speed.cpp).
#
# Usage: bench/bom.sh [build-folder]   (default: build; needs the targets
#        trellisfab, trellisfab-devserver and trellisfab_bench_static_server)
# Environment: LINES (default 100000), RUNS (default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
exe=$build/trellisfab
dev=$build/trellisfab-devserver
static=$build/trellisfab_bench_static_server
lines=${LINES:-100000}
runs=${RUNS:-5}

requireTools "$exe" "$dev" "$static" /usr/bin/time curl jq hyperfine python3 || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-XXXXXX")
devpid=""
staticpid=""
cleanup() {
  local pid
  for pid in $devpid $staticpid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- the BOM
# One workspace, one project whose only revision holds the lines: resistors,
# capacitors, ICs and connectors with E-series values, KiCad footprint
# names, 2 to 32 reference designators each, most matched to a part.
python3 - "$lines" >"$work/seed.json" <<'PY'
import json, random, sys
random.seed(9)
n = int(sys.argv[1])
q = json.dumps
res = ["10k", "4k7", "1k", "100R", "220R", "47k", "100k", "2k2", "330R", "1M", "0R", "22R", "680R", "3k3", "15k"]
cap = ["100nF", "10uF", "1uF", "22pF", "4.7uF", "10nF", "470nF", "2.2uF", "1nF", "47uF"]
sizes = [("0402", "1005"), ("0603", "1608"), ("0805", "2012"), ("1206", "3216")]
ics = [("LM358", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "LM358DR", "Texas Instruments", "Dual operational amplifier, 3-32V, SOIC-8"),
       ("NE555", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "NE555DR", "Texas Instruments", "Precision timer, SOIC-8"),
       ("AMS1117-3.3", "Package_TO_SOT_SMD:SOT-223-3_TabPin2", "AMS1117-3.3", "Advanced Monolithic Systems", "1A low dropout regulator, 3.3V, SOT-223"),
       ("STM32F103C8T6", "Package_QFP:LQFP-48_7x7mm_P0.5mm", "STM32F103C8T6", "STMicroelectronics", "ARM Cortex-M3 MCU, 64KB Flash, 20KB RAM, LQFP-48"),
       ("ATmega328P-AU", "Package_QFP:TQFP-32_7x7mm_P0.8mm", "ATMEGA328P-AU", "Microchip Technology", "8-bit AVR microcontroller, 32KB Flash, TQFP-32")]
counts = {}
def placements(prefix, k):
    out = []
    for _ in range(k):
        counts[prefix] = counts.get(prefix, 0) + 1
        out.append('{"ref":"%s%d","dnp":%s}' % (prefix, counts[prefix], "true" if random.random() < 0.02 else "false"))
    return "[" + ",".join(out) + "]"
def line(i):
    kind = random.random()
    k = random.choice([2, 4, 6, 8, 10, 12, 16, 20, 24, 32])
    if kind < 0.45:
        v = random.choice(res); s, m = random.choice(sizes)
        head = (v, f"Resistor_SMD:R_{s}_{m}Metric", f"Thick film chip resistor {v} ohm, 1% tolerance, 100 ppm/K, 1/10 W, {s} package, AEC-Q200", "R")
        part = (f"RC{s}FR-07{v.upper()}L", "Yageo", f"RES SMD {v} OHM 1% 1/10W {s} AEC-Q200 thick film") if random.random() < 0.85 else None
    elif kind < 0.8:
        v = random.choice(cap); s, m = random.choice(sizes)
        head = (v, f"Capacitor_SMD:C_{s}_{m}Metric", f"Multilayer ceramic capacitor {v}, 16 V, 10%, X7R dielectric, {s} package, AEC-Q200", "C")
        part = (f"GRM{s[:2]}R71C{v.replace('.', '')}KA01D", "Murata Electronics", f"CAP CER {v} 16V X7R {s} general purpose MLCC") if random.random() < 0.8 else None
    elif kind < 0.95:
        v, fp, mpn, mfr, desc = random.choice(ics)
        head = (v, fp, desc, "U")
        part = (mpn, mfr, desc) if random.random() < 0.7 else None
    else:
        head = ("~", "Connector_PinHeader_2.54mm:PinHeader_1x04_P2.54mm_Vertical",
                "Generic connector, single row, 01x04, pin header for board-to-wire use", "J")
        part = "error"
    value, footprint, description, prefix = head
    text = '{"id":%d,"value":%s,"footprint":%s,"description":%s,"placements":%s' % (
        100000 + i, q(value), q(footprint), q(description), placements(prefix, k))
    if part == "error":
        return text + ',"status":"error"}'
    if part is None:
        return text + ',"status":"unresolved"}'
    return text + ',"status":"resolved","partMpn":%s,"partManufacturer":%s,"partDescription":%s}' % tuple(q(x) for x in part)
sys.stdout.write('{"defaultUser":1,"users":[{"id":1,"name":"Bench User","email":"bench@example.com"}],'
                 '"workspaces":[{"id":1,"slug":"bench","name":"Bench","members":[1],"projects":[{"id":1,'
                 '"name":"big-board","description":"","createdAt":"2024-05-01T13:45:00Z","updatedAt":"2024-05-01T13:45:00Z",'
                 '"revisions":[{"id":1,"number":1,"createdAt":"2024-05-01T13:45:00Z","edaTool":"KiCad","files":[],"bomLines":[')
sys.stdout.write(",".join(line(i) for i in range(n)))
sys.stdout.write(']}]}],"orders":[],"issues":[],"comments":[]}]}\n')
PY

# ---------------------------------------------------------------- platform
secret="bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$dev" --listen 127.0.0.1:0 --token-secret "$secret" --seed "$work/seed.json" --import-seconds 0 --quiet \
  >"$work/dev.out" 2>"$work/dev.err" &
devpid=$!
url=$(serverURL "$devpid" "$work/dev.out" "$work/dev.err" "the development platform" 600) || exit 1

token=$("$dev" --token-secret "$secret" --seed "$work/seed.json" --print-token --quiet 2>/dev/null)
config=$work/config
mkdir -p -m 700 "$config/trellisfab"
jq -n --arg t "$token" --arg u "$url" '{version: 1, token: $t, api_url: $u, workspace: ""}' \
  >"$config/trellisfab/credentials.json"
chmod 600 "$config/trellisfab/credentials.json"
export XDG_CONFIG_HOME=$config TRELLISFAB_API_URL=$url

devBomURL=$url/v1/projects/1/bom
curl -sS -f -H "Authorization: Bearer $token" -o "$work/body.json" "$devBomURL"
bodyBytes=$(stat -c %s "$work/body.json")

# The same body from the static server (a second link: one copy in the page
# cache). It ignores the token and answers the path the client asks for.
mkdir -p "$work/www/v1/projects/1"
ln "$work/body.json" "$work/www/v1/projects/1/bom"
"$static" "$work/www" >"$work/static.out" 2>"$work/static.err" &
staticpid=$!
staticURL=$(serverURL "$staticpid" "$work/static.out" "$work/static.err" "the static server") || exit 1
bomURL=$staticURL/v1/projects/1/bom

# ---------------------------------------------------------------- the same table from jq
# Widths in bytes capped at 40 and 25, padding in code points; the cut texts
# of this data are ASCII, so jq's code-point slices are byte cuts here.
cat >"$work/table.jq" <<'JQ'
def part: if (.value // "") != "" then .value else (.description // "") end;
def fp: .footprint // "";
def cut($w): if utf8bytelength > $w then .[0:$w - 3] + "..." else . end;
def pad($w): . + (" " * ([$w - length, 0] | max));
def lpad($w): ((" " * ([$w - length, 0] | max)) // "") + .;
def match: if .status == "resolved"
  then (.resolvedPartMpn // "") + (if (.resolvedManufacturer // "") != "" then " (" + .resolvedManufacturer + ")" else "" end)
  else "-" end;
.summary as $s | (.bomLines // []) as $lines
| ([$lines[] | part | utf8bytelength] | max // 0 | [., 40] | min) as $pw
| ([$lines[] | fp | utf8bytelength] | max // 0 | [., 25] | min) as $fw
| def row($a; $b; $c; $d): ($a | pad($pw)) + "  " + ($b | pad($fw)) + "  " + ($c | lpad(3)) + "  " + $d;
  "BOM: \($s.total) lines (\($s.resolved) resolved, \($s.unresolved) unresolved, \($s.errored) errored)\n",
  row("Part"; "Footprint"; "Qty"; "Match"),
  ($lines[] | row(part | cut($pw); fp | cut($fw); .referenceDesignators // [] | length | tostring; match))
JQ
"$exe" project bom list 1 --api-url "$staticURL" >"$work/table.txt"
"$exe" project bom list 1 | cmp -s - "$work/table.txt" || {
  echo "bench: the table from the static server differs from the platform's" >&2; exit 1; }
jq -r -f "$work/table.jq" "$work/body.json" >"$work/jq.txt"
cmp -s "$work/table.txt" "$work/jq.txt" || {
  echo "bench: the table differs from jq's:" >&2; diff "$work/table.txt" "$work/jq.txt" | head -5 >&2; exit 1; }
# The body has every key of the record, in its order, and no text that the
# two escape differently: --json is the body re-indented.
"$exe" project bom list 1 --json --api-url "$staticURL" | cmp -s - <(jq --indent 2 . "$work/body.json") || {
  echo "bench: --json differs from jq's re-indentation of the body" >&2; exit 1; }

# ---------------------------------------------------------------- time
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --command-name curl "curl -sS -f -o /dev/null -H 'Authorization: Bearer $token' $bomURL" \
  --command-name table "$exe project bom list 1 --api-url $staticURL" \
  --command-name json "$exe project bom list 1 --json --api-url $staticURL" \
  --command-name jq "jq -r -f $work/table.jq $work/body.json" \
  --command-name curl@dev "curl -sS -f -o /dev/null -H 'Authorization: Bearer $token' $devBomURL" \
  --command-name table@dev "$exe project bom list 1" >&2

# ---------------------------------------------------------------- memory
rss() {  # KiB
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
tableKiB=$(rss "$exe" project bom list 1 --api-url "$staticURL")
jsonKiB=$(rss "$exe" project bom list 1 --json --api-url "$staticURL")
jqKiB=$(rss jq -r -f "$work/table.jq" "$work/body.json")
curlKiB=$(rss curl -sS -f -o /dev/null -H "Authorization: Bearer $token" "$bomURL")

decodeLine=""
if [[ -x $build/trellisfab_bench_decode_speed ]]; then
  "$build/trellisfab_bench_decode_speed" "$work/body.json" 9 >"$work/decode.txt"
  cat "$work/decode.txt"
  decodeLine=$(sed -n 's/^BENCHLINE|//p' "$work/decode.txt")
fi

python3 - "$work/times.json" "$bodyBytes" "$lines" "$tableKiB" "$jsonKiB" "$jqKiB" "$curlKiB" "$decodeLine" <<'PY'
import json, sys
times = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
body, lines = int(sys.argv[2]), int(sys.argv[3])
rss = dict(zip(("table", "json", "jq", "curl"), (int(x) * 1024 for x in sys.argv[4:8])))
med = {k: v["median"] for k, v in times.items()}
mb = body / 1e6
print(f"BOM:               {lines} lines, body {mb:.1f} MB")
print(f"{'command':<10} {'median':>9} {'mean':>9} {'peak RSS':>10} {'RSS/body':>9}")
for name in ("curl", "table", "json", "jq"):
    print(f"{name:<10} {med[name]:>8.3f}s {times[name]['mean']:>8.3f}s {rss[name] / 1e6:>8.1f}MB {rss[name] / body:>8.2f}x")
print(f"from the development platform (shown, not judged): curl {med['curl@dev']:.3f}s, "
      f"table {med['table@dev']:.3f}s, {med['table@dev'] / med['curl@dev']:.2f}x curl")
figures = [
    ("table time / jq", med["table"] / med["jq"], 0.5),
    ("table time / curl (static server)", med["table"] / med["curl"], 4.0),
    ("--json time / curl (static server)", med["json"] / med["curl"], 4.0),
    ("table peak RSS / body", rss["table"] / body, 1.5),
    ("--json peak RSS / body", rss["json"] / body, 2.5),
]
print()
ok = True
for name, value, target in figures:
    good = value <= target
    ok &= good
    print(f"{name:<34} {value:6.2f}x (target <= {target:.2f}x): {'ok' if good else 'OVER TARGET'}")
# One line per figure for bench/run.sh: BENCH|benchmark|figure|value|target|pass
for name, value, target in figures:
    print(f"BENCH|bom|{name}|{value:.2f}x|<= {target:.2f}x|{'pass' if value <= target else 'fail'}")
if len(sys.argv) > 8 and sys.argv[8]:
    simd, ours = (float(x) for x in sys.argv[8].split("|"))
    print(f"BENCH|bom|decode time / simdjson DOM parse (in-process)|{ours / simd:.2f}x|shown|pass")
print("result:            " + ("PASS" if ok else "FAIL"))
sys.exit(0 if ok else 1)
PY
