#!/usr/bin/env bash
# Start-up cost of the commands that never touch the network, against the
# floor of any program: a static hello-world C program that the bench builds
# with `gcc -O2 -static`. Measured in one hyperfine run (no shell, warm
# caches): --version, --help, auth status and config get (a configuration
# folder of the bench's own, with credentials and a setting), completion
# bash, and __complete of static words (the subcommands of a group).
# Target: each at most 2.0x the hello-world program.
# Usage: bench/startup.sh [path/to/trellisfab]   (default: build/trellisfab)
set -euo pipefail
cd "$(dirname "$0")/.."

exe=$(realpath "${1:-build/trellisfab}")
if [[ ! -x $exe ]]; then
    echo "no executable at $exe; build it first (cmake --build build)" >&2
    exit 1
fi
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v gcc >/dev/null || { echo "gcc is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '#include <stdio.h>\nint main(void) { puts("hello, world"); return 0; }\n' >"$work/hello.c"
gcc -O2 -static -o "$work/hello" "$work/hello.c"

# A logged-in user with a default workspace; the API URL is a closed port,
# which none of these commands contacts.
export XDG_CONFIG_HOME=$work/config HOME=$work
payload=$(printf '{"sub":"u1","name":"Ada","exp":4102444800}' | base64 -w0 | tr '+/' '-_' | tr -d '=')
echo "eyJhbGciOiJub25lIn0.$payload.c2ln" | "$exe" auth login --with-token --api-url http://127.0.0.1:9 >/dev/null
mkdir -p "$XDG_CONFIG_HOME/trellisfab"
printf '{"workspace":"my-team"}\n' >"$XDG_CONFIG_HOME/trellisfab/config.json"
[[ $("$exe" config get workspace) == my-team ]] || { echo "bench: config get does not read the setting" >&2; exit 1; }

json=$work/results.json
hyperfine --warmup 20 --min-runs 300 -N --export-json "$json" \
    --command-name hello "$work/hello" \
    --command-name version "$exe --version" \
    --command-name help "$exe --help" \
    --command-name "auth status" "$exe auth status" \
    --command-name "config get" "$exe config get workspace" \
    --command-name "completion bash" "$exe completion bash" \
    --command-name "__complete" "$exe __complete project \"\"" >&2

python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
floor = results["hello"]["median"]
names = ["version", "help", "auth status", "config get", "completion bash", "__complete"]
print(f"{'command':<16} {'median':>10} {'vs hello':>9}")
print(f"{'hello (static)':<16} {floor * 1e3:>8.3f}ms {1:>8.2f}x")
for name in names:
    m = results[name]["median"]
    print(f"{name:<16} {m * 1e3:>8.3f}ms {m / floor:>8.2f}x")
for name in names:
    ratio = results[name]["median"] / floor
    print(f"BENCH|startup|{name} / static hello world|{ratio:.2f}x|<= 2.00x|{'pass' if round(ratio, 2) <= 2.0 else 'fail'}")
PY
