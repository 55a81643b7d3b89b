#!/usr/bin/env bash
# A small API call over HTTPS: `trellisfab workspace list --json` against
# the development platform behind a real TLS terminator (stunnel4, TLS 1.3
# only, a certificate for 127.0.0.1 from a test CA the bench makes), and
# curl making the same request with the same trust settings, in one
# hyperfine run per setting:
#   - unset: SSL_CERT_FILE and SSL_CERT_DIR unset, as on a user's machine;
#     the test CA joins the system's store (the bundle and the hashed
#     folder, /etc/ssl/certs) in a private mount namespace, so that both
#     clients trust it exactly as they trust the system's certificates;
#   - set: SSL_CERT_FILE names the test CA alone.
# Target: at most 0.6x curl in either setting.
#
# Usage: bench/tls.sh [build-folder]   (default: build; needs the targets
#        trellisfab and trellisfab-devserver; the unset setting needs the
#        right to make a mount namespace, as root has)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/lib.sh"
exe=$build/trellisfab
dev=$build/trellisfab-devserver

requireTools "$exe" "$dev" curl hyperfine python3 openssl stunnel4 || exit 1
benchWork tls

# ---------------------------------------------------------------- certificates
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=trellisfab bench CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# ---------------------------------------------------------------- platform and terminator
startPlatform "$dev" "$work" || exit 1
port=$(freePort)
cat >"$work/stunnel.conf" <<CONF
foreground = yes
pid =
debug = 3
output = $work/stunnel.log
[api]
accept = 127.0.0.1:$port
connect = ${url#http://}
cert = $work/server.pem
key = $work/server.key
sslVersionMin = TLSv1.3
CONF
stunnel4 "$work/stunnel.conf" 2>"$work/stunnel.err" &
tlspid=$!
pids+=("$tlspid")
https=https://127.0.0.1:$port
for ((i = 0; i < 100; i++)); do
  curl -s -o /dev/null --cacert "$work/ca.pem" "$https/" 2>/dev/null && break
  kill -0 "$tlspid" 2>/dev/null || { cat "$work/stunnel.err" "$work/stunnel.log" >&2; exit 1; }
  sleep 0.1
done
export XDG_CONFIG_HOME=$work/config TRELLISFAB_TOKEN=$token TRELLISFAB_API_URL=$https
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

# The system's store with the test CA in it, for the unset setting.
store=$work/store
cp -a /etc/ssl/certs "$store"
cp "$work/ca.pem" "$store/trellisfab-bench-ca.pem"
ln -s trellisfab-bench-ca.pem "$store/$(openssl x509 -noout -subject_hash -in "$work/ca.pem").0"
cat "$work/ca.pem" >>"$store/ca-certificates.crt"

# measure SETTING [VAR=VALUE...]: one hyperfine run of both clients, after a
# check that each gets the answer (and that a client without the trust
# settings is refused, so the bench measures what it says).
measure() {
  local setting=$1
  shift
  cat >"$work/run-$setting.sh" <<RUN
set -euo pipefail
export $*
"$exe" workspace list --json >"$work/list-$setting.json"
curl -sS -f --compressed -H "Authorization: Bearer $token" -o "$work/body-$setting.json" "$https/v1/workspaces"
python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != json.load(open(sys.argv[2])))' \\
  "$work/list-$setting.json" "$work/body-$setting.json"
hyperfine -N --warmup 10 --min-runs 100 --export-json "$work/times-$setting.json" \\
  --command-name curl "curl -sS -f --compressed -o /dev/null -H 'Authorization: Bearer $token' $https/v1/workspaces" \\
  --command-name "workspace list --json" "$exe workspace list --json" >&2
RUN
  if [[ $setting == unset ]]; then
    unshare -m --propagation private bash -c "mount --bind '$store' /etc/ssl/certs && bash '$work/run-$setting.sh'"
  else
    bash "$work/run-$setting.sh"
  fi
}

if "$exe" workspace list --json >/dev/null 2>&1; then
  echo "bench: the test CA is trusted without being named or added: the bench would measure nothing" >&2
  exit 1
fi

results=()
if unshare -m --propagation private true 2>/dev/null; then
  measure unset HOME="$HOME" && results+=(unset)
else
  echo "bench: cannot make a mount namespace: the unset setting is not measured" >&2
fi
measure set SSL_CERT_FILE="$work/ca.pem" && results+=(set)

python3 - "$work" "${results[@]}" <<'PY'
import json, sys
work, measured = sys.argv[1], sys.argv[2:]
for setting in ("unset", "set"):
    if setting not in measured:
        print(f"BENCH|tls|workspace list --json / curl, HTTPS, SSL_CERT_* {setting}|-|<= 0.60x|fail")
        continue
    t = {r["command"]: r["median"] for r in json.load(open(f"{work}/times-{setting}.json"))["results"]}
    print(f"SSL_CERT_* {setting}:")
    for name in ("curl", "workspace list --json"):
        print(f"  {name:<24} {t[name] * 1e3:>8.3f}ms {t[name] / t['curl']:>6.2f}x")
    ratio = t["workspace list --json"] / t["curl"]
    print(f"BENCH|tls|workspace list --json / curl, HTTPS, SSL_CERT_* {setting}|{ratio:.2f}x|<= 0.60x|"
          f"{'pass' if round(ratio, 2) <= 0.6 else 'fail'}")
PY
