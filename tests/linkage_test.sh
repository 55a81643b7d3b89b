#!/usr/bin/env bash
# The product executable may need only the C library and libcurl (with what
# libcurl itself needs) at run time: libstdc++ and libgcc are linked in
# statically, JSON and fmt are header-only, the test server's HTTP library
# must not leak in. Usage: linkage_test.sh path/to/trellisfab
set -euo pipefail

exe="${1:?usage: $0 path/to/trellisfab}"
[[ -x "$exe" ]] || { echo "FAIL: $exe is not an executable file" >&2; exit 1; }

needed_of() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\].*/\1/p'
}

mapfile -t needed < <(needed_of "$exe")
if ((${#needed[@]} == 0)); then
  echo "FAIL: no NEEDED entries read from $exe" >&2
  exit 1
fi

for lib in "${needed[@]}"; do
  if [[ "$lib" == libasan.so* || "$lib" == libubsan.so* ]]; then
    echo "SKIP: $exe is a sanitizer build ($lib); its run-time libraries are expected"
    exit 0
  fi
done

# Where the loader finds libcurl.so.4: the loader cache, else ldd's answer.
# ldconfig lives in /sbin, which a CI user's PATH may lack. The awk programs
# read their input to the end: quitting at the first match would kill the
# writer with SIGPIPE once its output outgrows the pipe, and pipefail would
# then end this script without a word.
ldconfig_cmd=$(command -v ldconfig || echo /sbin/ldconfig)
curl_path=$({ "$ldconfig_cmd" -p 2>/dev/null || true; } |
            awk '!found && $1 == "libcurl.so.4" && /x86-64/ { print $NF; found = 1 }')
if [[ -z "$curl_path" ]]; then
  curl_path=$({ ldd "$exe" 2>/dev/null || true; } |
              awk '!found && $1 == "libcurl.so.4" { print $3; found = 1 }')
fi
if [[ -z "$curl_path" || ! -e "$curl_path" ]]; then
  echo "FAIL: cannot locate libcurl.so.4" >&2
  exit 1
fi

declare -A allowed=([libc.so.6]=1 [libm.so.6]=1 [ld-linux-x86-64.so.2]=1 [libcurl.so.4]=1)
while read -r lib; do
  [[ -n "$lib" ]] && allowed[$lib]=1
done < <(needed_of "$curl_path")

bad=()
for lib in "${needed[@]}"; do
  [[ -n "${allowed[$lib]:-}" ]] || bad+=("$lib")
done

if ((${#bad[@]})); then
  echo "FAIL: $exe needs libraries beyond libc and libcurl: ${bad[*]}" >&2
  echo "NEEDED: ${needed[*]}" >&2
  exit 1
fi
echo "OK: $exe needs only: ${needed[*]}"
