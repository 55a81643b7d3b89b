#!/usr/bin/env bash
# End-to-end login in a real browser: `trellisfab auth login` opens headless
# Chromium on the development platform's login page, which redirects to the
# CLI's loopback callback; the stored credentials and the rendered result
# pages (success and failure) are checked.
set -euo pipefail
exe=$(readlink -f "$1")
bindir=$(dirname "$exe")
src=$(cd "$(dirname "$0")/.." && pwd)
devserver="$bindir/trellisfab-devserver"
browser=$(command -v chromium || true)
if [[ -z "$browser" ]]; then echo "SKIP: chromium is not installed"; exit 77; fi
[[ -x "$devserver" ]] || { echo "missing $devserver"; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$devserver" --listen 127.0.0.1:0 --auto-approve --import-seconds 0 >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/server.out" | head -n1)
[[ -n "$url" ]] || { echo "development platform did not start"; cat "$work/server.log"; exit 1; }

# The opener: headless Chromium takes a screenshot of the page it ends on.
# MODE=fail sends the browser straight to the callback without a token.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<OPENER
#!/usr/bin/env bash
target="\$1"
if [[ "\${MODE:-ok}" == fail ]]; then
  target="\${1#*redirect_uri=}"
fi
exec "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile-\${MODE:-ok}" --window-size=800,600 \
  --screenshot="$work/\${MODE:-ok}.png" "\$target" >"$work/browser-\${MODE:-ok}.log" 2>&1
OPENER
chmod +x "$work/bin/xdg-open"

export XDG_CONFIG_HOME="$work/config" PATH="$work/bin:$PATH" TZ=UTC
creds="$XDG_CONFIG_HOME/trellisfab/credentials.json"

fail() { echo "FAIL: $*"; exit 1; }

# Success: the browser follows the approval redirect to the callback.
out=$(MODE=ok "$exe" auth login --api-url "$url" --login-url "$url" 2>"$work/login.err") ||
  { cat "$work/login.err"; fail "auth login failed"; }
grep -q '^Logged in as ' <<<"$out" || fail "no login line in: $out"
[[ -f "$creds" ]] || fail "no credentials file"
grep -q "\"api_url\": \"$url\"" "$creds" || fail "api_url not stored"
[[ "$(stat -c %a "$creds")" == 600 ]] || fail "credentials file is not 0600"
for _ in $(seq 100); do [[ -s "$work/ok.png" ]] && break; sleep 0.1; done
[[ -s "$work/ok.png" ]] || fail "no screenshot of the success page"
blue=$(python3 "$src/tests/support/png_colour.py" "$work/ok.png" 0099FF)
red=$(python3 "$src/tests/support/png_colour.py" "$work/ok.png" C75454)
white=$(python3 "$src/tests/support/png_colour.py" "$work/ok.png" FFFFFF 2)
(( blue > 200 && red == 0 && white > 20000 )) || fail "success card not rendered (blue=$blue red=$red white=$white)"

# Failure: a callback without token gets the failure page; the command fails
# and the stored credentials stay as they were.
before=$(cat "$creds")
if MODE=fail "$exe" auth login --api-url "$url" --login-url "$url" >/dev/null 2>"$work/fail.err"; then
  fail "login without token succeeded"
fi
grep -q '^Error: callback received without token$' "$work/fail.err" || { cat "$work/fail.err"; fail "wrong error"; }
[[ "$(cat "$creds")" == "$before" ]] || fail "credentials changed by a failed login"
for _ in $(seq 100); do [[ -s "$work/fail.png" ]] && break; sleep 0.1; done
[[ -s "$work/fail.png" ]] || fail "no screenshot of the failure page"
blue=$(python3 "$src/tests/support/png_colour.py" "$work/fail.png" 0099FF)
red=$(python3 "$src/tests/support/png_colour.py" "$work/fail.png" C75454)
(( red > 200 && blue == 0 )) || fail "failure card not rendered (blue=$blue red=$red)"

if [[ -n "${TRELLISFAB_KEEP_SCREENSHOTS:-}" ]]; then cp "$work"/ok.png "$work"/fail.png "$TRELLISFAB_KEEP_SCREENSHOTS"/; fi
echo "browser login: ok"
