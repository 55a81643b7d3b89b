#!/usr/bin/env bash
# Sets up, builds and runs trellisfab's main job end to end against the local
# development platform: log in through the browser flow, list workspaces,
# create a project from design files and follow its import, read and edit
# its BOM, search parts, look at orders and raise an issue on one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

TRELLISFAB_SANITIZE_BUILD=0 TRELLISFAB_BROWSER_TESTS=0 TRELLISFAB_FUZZ_BUILD=0 ./scripts/setup.sh
cmake --build build -j "$(nproc)" --target trellisfab trellisfab-devserver

work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

build/trellisfab-devserver --listen 127.0.0.1:0 --auto-approve --import-seconds 2 >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/server.out" | head -n1)
[[ -n "$url" ]] || { echo "demo: development platform did not start" >&2; cat "$work/server.log" >&2; exit 1; }
echo "Development platform at $url"

# A private configuration folder, and an opener that follows the login page.
export XDG_CONFIG_HOME="$work/config"
export PATH="$root/scripts/stub-opener:$PATH"

run() {
  printf '\n$ trellisfab %s\n' "$*"
  "$root/build/trellisfab" "$@"
}

run auth login --api-url "$url" --login-url "$url"
run auth status
run workspace list
run project create demo-board tests/fixtures/kicad-project --workspace my-team --wait
run project show demo-board --workspace my-team
run project revision list demo-board --workspace my-team
run project list --workspace my-team

# The bill of materials of the imported design, a part for one of its lines,
# and a placement marked do-not-place and back.
run project bom list demo-board --workspace my-team
# The first match; the second sed reads to the end so the writer never meets a
# closed pipe (pipefail would end the demo on its SIGPIPE).
json_first() { sed -n "s/^ *\"$1\": \"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}$/\1/p" | sed -n 1p; }
line=$("$root/build/trellisfab" project bom list demo-board --workspace my-team --json | json_first id)
ref=$("$root/build/trellisfab" project bom list demo-board --workspace my-team --json |
      sed -n '/"referenceDesignators"/{n;s/^ *"\([^"]*\)".*/\1/p;}' | sed -n 1p)
run part search "LM358"
part=$("$root/build/trellisfab" part search "LM358" --json | json_first id)
run project bom set-part "$line" "$part"
run project bom set-dnp "$line" "$ref"
run project bom clear-dnp "$line" "$ref"

# Orders of the workspace, and an issue raised on one of them.
run order list --workspace my-team
order=$("$root/build/trellisfab" order list --workspace my-team --json | json_first id)
run order show "$order"
run issue create "$order" --title "Wrong footprint on C12" --comment "Found during the demo"
run issue list --workspace my-team --order "$order"
