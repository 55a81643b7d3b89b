#!/usr/bin/env bash
# Start-up cost of the commands that never touch the network, against the
# floor of any program: a static hello-world C program that the bench builds
# with `gcc -O2 -static`. Measured in turn (bench/tools/alternate.cpp: one
# run of each command per round, 300 rounds after 20 of warm-up, medians; no
# shell, warm caches), so that the drifting load of a shared machine weighs
# on every command alike: --version, --help, auth status and config get (a
# configuration folder of the bench's own, with credentials and a setting),
# completion bash, and __complete of static words (the subcommands of a
# group). Target: each at most 2.0x the hello-world program.
# Usage: bench/startup.sh [path/to/trellisfab]   (default: build/trellisfab)
set -euo pipefail
cd "$(dirname "$0")/.."

exe=$(realpath "${1:-build/trellisfab}")
if [[ ! -x $exe ]]; then
    echo "no executable at $exe; build it first (cmake --build build)" >&2
    exit 1
fi
command -v gcc >/dev/null || { echo "gcc is not installed" >&2; exit 1; }
command -v g++ >/dev/null || { echo "g++ is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '#include <stdio.h>\nint main(void) { puts("hello, world"); return 0; }\n' >"$work/hello.c"
gcc -O2 -static -o "$work/hello" "$work/hello.c"
g++ -std=c++20 -O2 -o "$work/alternate" bench/tools/alternate.cpp

# A logged-in user with a default workspace; the API URL is a closed port,
# which none of these commands contacts.
export XDG_CONFIG_HOME=$work/config HOME=$work
payload=$(printf '{"sub":"u1","name":"Ada","exp":4102444800}' | base64 -w0 | tr '+/' '-_' | tr -d '=')
echo "eyJhbGciOiJub25lIn0.$payload.c2ln" | "$exe" auth login --with-token --api-url http://127.0.0.1:9 >/dev/null
mkdir -p "$XDG_CONFIG_HOME/trellisfab"
printf '{"workspace":"my-team"}\n' >"$XDG_CONFIG_HOME/trellisfab/config.json"
[[ $("$exe" config get workspace) == my-team ]] || { echo "bench: config get does not read the setting" >&2; exit 1; }

# One command a line: its name, then the words of its argv, tab-separated
# (the last word of __complete is empty: the word being completed).
line() { local IFS=$'\t'; echo "$*"; }
{
    line hello "$work/hello"
    line version "$exe" --version
    line help "$exe" --help
    line "auth status" "$exe" auth status
    line "config get" "$exe" config get workspace
    line "completion bash" "$exe" completion bash
    line __complete "$exe" __complete project ""
} >"$work/commands"
medians=$work/medians.tsv
"$work/alternate" 300 20 "$work/commands" >"$medians"

python3 - "$medians" <<'PY'
import sys
results = dict((name, float(m)) for name, m in (line.rstrip("\n").split("\t") for line in open(sys.argv[1])))
floor = results["hello"]
names = ["version", "help", "auth status", "config get", "completion bash", "__complete"]
print(f"{'command':<16} {'median':>10} {'vs hello':>9}")
print(f"{'hello (static)':<16} {floor * 1e3:>8.3f}ms {1:>8.2f}x")
for name in names:
    m = results[name]
    print(f"{name:<16} {m * 1e3:>8.3f}ms {m / floor:>8.2f}x")
for name in names:
    ratio = results[name] / floor
    print(f"BENCH|startup|{name} / static hello world|{ratio:.2f}x|<= 2.00x|{'pass' if round(ratio, 2) <= 2.0 else 'fail'}")
PY
