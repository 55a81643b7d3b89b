#!/usr/bin/env bash
# Every record declared in src/api/ (a struct with jsonFields) is in the
# list of records that fuzz/records/records.cpp decodes from untrusted
# bytes: a record left out would never be fuzzed, and nothing else would
# say so. Usage: fuzz_records_test.sh [path/to/trellisfab] (not used)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

declared=$(awk '/^struct [A-Za-z_]+ \{/ { name = $2 } /jsonFields\(\)/ && name != "" { print name; name = "" }' \
  "$root"/src/api/*.h | sort -u)
listed=$(sed -n '/^using Records = std::tuple</,/>;/p' "$root/fuzz/records/records.cpp" |
  grep -o 'api::[A-Za-z_]*' | sed 's/^api:://' | sort -u)
if [[ -z $declared || -z $listed ]]; then
  echo "FAIL: no records read from src/api/*.h or from the Records list of fuzz/records/records.cpp" >&2
  exit 1
fi
missing=$(comm -23 <(echo "$declared") <(echo "$listed"))
if [[ -n $missing ]]; then
  echo "FAIL: records of src/api/ missing from Records in fuzz/records/records.cpp:" $missing >&2
  exit 1
fi
echo "ok: $(wc -l <<<"$declared") records, all fuzzed"
