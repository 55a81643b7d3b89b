#!/usr/bin/env bash
# Start-up cost of the executable against curl, a small C program with a
# comparable set of shared libraries: `trellisfab --version` and
# `trellisfab project --help` (which builds and prints help text) against
# `curl --version`, in one hyperfine run. Target: at most 1.0x curl.
# Usage: bench/startup.sh [path/to/trellisfab]   (default: build/trellisfab)
set -euo pipefail
cd "$(dirname "$0")/.."

exe=${1:-build/trellisfab}
if [[ ! -x $exe ]]; then
    echo "no executable at $exe; build it first (cmake --build build)" >&2
    exit 1
fi
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

json=$(mktemp)
trap 'rm -f "$json"' EXIT

hyperfine --warmup 20 --min-runs 200 -N --export-json "$json" \
    --command-name curl "curl --version" \
    --command-name version "$exe --version" \
    --command-name help "$exe project --help"

python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
curl = results["curl"]["mean"]
print()
print(f"{'command':<10} {'mean':>10} {'vs curl':>8}")
for name in ("curl", "version", "help"):
    mean = results[name]["mean"]
    print(f"{name:<10} {mean * 1e3:>8.3f}ms {mean / curl:>7.2f}x")
worst = max(results[n]["mean"] / curl for n in ("version", "help"))
print(f"\nworst ratio {worst:.2f}x (target <= 1.00x): {'ok' if worst <= 1.0 else 'OVER TARGET'}")
print(f"BENCH|startup|worst of version, help / curl --version|{worst:.2f}x|<= 1.00x|{'pass' if worst <= 1.0 else 'fail'}")
PY
