# Shared by the benchmark scripts of bench/: sourced, not run.

# serverURL PID OUT ERR NAME [TRIES]: waits (TRIES tenths of a second at most,
# default 300) until the server started as PID has written "listening on URL"
# to the file OUT, and prints URL. When the server ends first, prints what it
# wrote to the file ERR; either way the failure returns 1.
serverURL() {
  local pid=$1 out=$2 err=$3 name=$4 tries=${5:-300} u i
  for ((i = 0; i < tries; i++)); do
    u=$(sed -n 's/^listening on //p' "$out")
    if [[ -n "$u" ]]; then echo "$u"; return 0; fi
    kill -0 "$pid" 2>/dev/null || { cat "$err" >&2; return 1; }
    sleep 0.1
  done
  echo "bench: $name did not start" >&2
  return 1
}

# benchToken: prints a token of the form the client takes (header, payload
# and signature, a far expiry), for servers that do not check it.
benchToken() {
  local payload
  payload=$(printf '{"sub":"bench","exp":4102444800}' | base64 -w0 | tr '+/' '-_' | tr -d '=')
  echo "eyJhbGciOiJIUzI1NiJ9.$payload.c2lnbmF0dXJl"
}

# startPlatform DEV WORK [SEED]: starts the development platform DEV on a free
# loopback port, with the fixture SEED (default: the built-in one) and a
# fresh token secret, its output in WORK; sets devpid, url (its base URL) and
# token (a token of the seed's default user); its id joins pids (benchWork).
# Returns 1 when it does not start.
startPlatform() {
  local dev=$1 work=$2 seed=() secret
  [[ -n "${3:-}" ]] && seed=(--seed "$3")
  secret="bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  "$dev" --listen 127.0.0.1:0 --token-secret "$secret" "${seed[@]}" --import-seconds 0 --quiet \
    >"$work/dev.out" 2>"$work/dev.err" &
  devpid=$!
  pids+=("$devpid")
  url=$(serverURL "$devpid" "$work/dev.out" "$work/dev.err" "the development platform" 600) || return 1
  token=$("$dev" --token-secret "$secret" "${seed[@]}" --print-token --quiet 2>/dev/null)
}

# freePort: a loopback TCP port nothing listens on right now.
freePort() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# requireTools TOOL...: each an executable path or a command on PATH;
# names the first one missing and returns 1.
requireTools() {
  local tool
  for tool; do
    [[ -x "$tool" ]] || command -v "$tool" >/dev/null || { echo "bench: missing $tool" >&2; return 1; }
  done
}

# benchWork NAME: makes the bench's work folder, $work, and at exit ends the
# processes the bench started (their ids in the array pids) and removes it.
benchWork() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/trellisfab-bench-$1-XXXXXX")
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
}
