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
