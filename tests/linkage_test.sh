#!/usr/bin/env bash
# The product executable may need only the C library and the dynamic
# loader at run time (not libm, which every start would map for nothing):
# libstdc++ and libgcc are linked in statically, JSON and fmt are header-only, libcurl and libcrypto are opened with dlopen
# on first use, the test server's HTTP library must not leak in.
# The stand-ins for libcurl's and libcrypto's functions (src/*/*_library.cpp)
# must be exactly the functions the program calls: the client's link drops
# every stand-in nobody calls, so each table entry must still have its
# function in the executable, and each stand-in its table entry.
# Usage: linkage_test.sh path/to/trellisfab
set -euo pipefail

exe="${1:?usage: $0 path/to/trellisfab}"
src="$(cd "$(dirname "$0")/.." && pwd)/src"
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

declare -A allowed=([libc.so.6]=1 [ld-linux-x86-64.so.2]=1)
bad=()
for lib in "${needed[@]}"; do
  [[ -n "${allowed[$lib]:-}" ]] || bad+=("$lib")
done
if ((${#bad[@]})); then
  echo "FAIL: $exe needs libraries beyond the C library: ${bad[*]}" >&2
  echo "NEEDED: ${needed[*]}" >&2
  exit 1
fi

# Nothing of the opened libraries may be exported either: the loaded library
# would bind its own calls to the stand-ins.
exported=$(nm -D --defined-only "$exe" | awk '$3 ~ /^(curl_|EVP_)/ { print $3 }')
if [[ -n "$exported" ]]; then
  echo "FAIL: $exe exports stand-ins: $exported" >&2
  exit 1
fi

# The symbol table: the executable's own, or its .debug file's when stripped.
symbols="$exe"
if ! nm "$symbols" >/dev/null 2>&1 || [[ -z "$(nm "$symbols" 2>/dev/null | head -1)" ]]; then
  symbols="$exe.debug"
fi
if [[ ! -e "$symbols" ]]; then
  echo "OK: $exe needs only: ${needed[*]} (stripped without a .debug file: tables not checked)"
  exit 0
fi

shims=("$src"/*/*_library.cpp)
if ((${#shims[@]} < 2)) || [[ ! -e "${shims[0]}" ]]; then
  echo "FAIL: no stand-in tables under $src" >&2
  exit 1
fi
table=$(sed -n 's/^ *{"\([A-Za-z_0-9]*\)", &gApi\..*/\1/p' "${shims[@]}" | sort -u)
present=$(nm "$symbols" | awk '$2 ~ /^[tT]$/ && $3 ~ /^(curl_|EVP_)/ { print $3 }' | sort -u)
if [[ -z "$table" || -z "$present" ]]; then
  echo "FAIL: read no table entries ($(wc -w <<<"$table")) or stand-ins ($(wc -w <<<"$present"))" >&2
  exit 1
fi
if [[ "$table" != "$present" ]]; then
  echo "FAIL: the stand-in tables and the functions the program calls differ" >&2
  echo "  only in a table (nothing calls it):  $(comm -23 <(echo "$table") <(echo "$present") | tr '\n' ' ')" >&2
  echo "  only in the executable (no entry):   $(comm -13 <(echo "$table") <(echo "$present") | tr '\n' ' ')" >&2
  exit 1
fi
echo "OK: $exe needs only: ${needed[*]}; $(wc -l <<<"$table") stand-ins, each in its table and called"
