#!/usr/bin/env bash
# The polling loop that `project status --help`, its manual page and README
# offer for scripts, copied from each as a reader sees it and run in sh and
# bash against a stand-in trellisfab with scripted exit codes: it waits while
# the import runs (2), ends with 0 once it is complete and with 1 once it
# failed, and never loops for ever.
# Usage: polling_example_test.sh path/to/trellisfab
set -u

exe=${1:?usage: polling_example_test.sh path/to/trellisfab}
readme=$(dirname "$0")/../README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The stand-in answers each run with the next code of $work/codes; sleep
# returns at once.
mkdir -p "$work/bin" "$work/build"
cat >"$work/bin/trellisfab" <<EOF
#!/bin/sh
echo "\$*" >>"$work/calls"
code=\$(head -n1 "$work/codes")
sed -i 1d "$work/codes"
exit "\${code:-99}"
EOF
chmod +x "$work/bin/trellisfab"
cp "$work/bin/trellisfab" "$work/build/trellisfab"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/sleep"
chmod +x "$work/bin/sleep"

# The lines from the one that begins the loop to the one that ends it.
loop_lines() { awk '/^ *(until|while) .*project status/ { on = 1 } on { print } on && /(^|[ ;])done$/ { exit }'; }

declare -A sources
sources[help]=$("$exe" project status --help | loop_lines)
if command -v man >/dev/null; then
    mkdir "$work/man"
    "$exe" __manpages "$work/man" 2026-01-31 || fail "$exe __manpages"
    sources[manual]=$(MANWIDTH=80 man -l "$work/man/trellisfab-project-status.1" 2>/dev/null | loop_lines)
fi
sources[README]=$(loop_lines <"$readme")

# codes... -> the loop's exit code and how many times it ran the program.
cases=(
    "2 2 0|0|3"
    "0|0|1"
    "2 1|1|2"
    "1|1|1"
    "2 2 2 1|1|4"
)
for name in "${!sources[@]}"; do
    loop=${sources[$name]}
    if [[ $loop != *"project status my-board"* ]]; then
        fail "$name: no polling loop found"
        continue
    fi
    for shell in sh bash; do
        for c in "${cases[@]}"; do
            IFS='|' read -r codes want_code want_calls <<<"$c"
            printf '%s\n' $codes >"$work/codes"
            : >"$work/calls"
            (cd "$work" && PATH="$work/bin:$PATH" timeout 5 "$shell" -c "$loop")
            got=$?
            calls=$(wc -l <"$work/calls")
            [[ $got == "$want_code" && $calls == "$want_calls" ]] ||
                fail "$name in $shell, exit codes $codes: the loop ended with $got after $calls run(s)," \
                    "want $want_code after $want_calls"
        done
    done
done

if ((failures)); then echo "polling example: $failures failure(s)" >&2; exit 1; fi
echo "polling example: help, manual page and README stop on a failed import"
