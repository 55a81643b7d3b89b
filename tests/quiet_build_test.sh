#!/usr/bin/env bash
# A first build of the client is quiet: every compile command of the
# trellisfab target, as the build folder runs it (same compiler, same flags,
# without the compiler cache, which would replay an old answer), gives no
# warning.
# Usage: quiet_build_test.sh path/to/trellisfab (in its build folder)
set -u

exe=${1:?usage: quiet_build_test.sh path/to/trellisfab}
build=$(cd "$(dirname "$exe")" && pwd)
[[ -f $build/build.ninja ]] || { echo "SKIP: $build is not a Ninja build folder"; exit 77; }
command -v ninja >/dev/null || { echo "SKIP: ninja is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each command compiles one file; its output goes to the scratch folder, so
# the build folder is left as it is.
ninja -C "$build" -t commands trellisfab | grep -E ' -c [^ ]+\.(cpp|cxx)( |$)' |
    sed -E 's#(^| )[^ ]*ccache #\1#; s# -MD -MT [^ ]+ -MF [^ ]+##' >"$work/commands"
count=$(wc -l <"$work/commands")
((count > 0)) || { echo "FAIL: no compile commands for trellisfab in $build" >&2; exit 1; }

n=0
while IFS= read -r command; do
    n=$((n + 1))
    command=$(sed -E "s# -o [^ ]+# -o $work/$n.o#" <<<"$command")
    (cd "$build" && sh -c "$command") >"$work/$n.log" 2>&1 &
    # At most six compilers at once: the machine is shared.
    while (($(jobs -rp | wc -l) >= 6)); do wait -n; done
done <"$work/commands"
wait

failures=0
for ((i = 1; i <= n; i++)); do
    if grep -q -E 'warning:|error:' "$work/$i.log"; then
        failures=$((failures + 1))
        echo "FAIL: $(sed -n "${i}p" "$work/commands" | grep -oE ' -c [^ ]+' | sed 's/^ -c //') is not quiet:" >&2
        grep -E 'warning:|error:' "$work/$i.log" | head -n 5 >&2
    fi
done
((failures == 0)) || { echo "quiet build: $failures of $n compile(s) warn" >&2; exit 1; }
echo "quiet build: $n compile(s) of the client, none warns"
