#!/usr/bin/env bash
# Loads the bash completion script of the built executable and checks the
# candidates it offers for a few partly typed command lines.
# Usage: completion_test.sh path/to/trellisfab
set -u

exe=${1:?usage: completion_test.sh path/to/trellisfab}
exe_dir=$(cd "$(dirname "$exe")" && pwd)
PATH="$exe_dir:$PATH"
if [[ $(command -v trellisfab) != "$exe_dir/trellisfab" ]]; then
    echo "FAIL: $exe_dir/trellisfab is not the trellisfab found on PATH" >&2
    exit 1
fi

script=$(trellisfab completion bash) || { echo "FAIL: trellisfab completion bash" >&2; exit 1; }
# shellcheck disable=SC1090
source <(printf '%s\n' "$script")

func=$(complete -p trellisfab 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
if [[ -z $func ]]; then
    echo "FAIL: the script registers no completion function for trellisfab" >&2
    exit 1
fi

failures=0
# check "words typed, the last one being completed" "expected candidates, space separated"
check() {
    local line=$1 want=$2
    read -r -a COMP_WORDS <<<"$line"
    # A trailing blank means a new, empty word is being completed.
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "$func" trellisfab "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local got="${COMPREPLY[*]}"
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' -> '$got', want '$want'" >&2
        failures=$((failures + 1))
    fi
}

check "trellisfab pro" "project"
check "trellisfab p" "part project"
check "trellisfab project l" "list"
check "trellisfab project " "bom create list revision show status watch"
check "trellisfab project bom set" "set-dnp set-part"
check "trellisfab project list --w" "--workspace"
check "trellisfab project watch 42 --t" "--timeout"
check "trellisfab project list --ver" "--verbose"
check "trellisfab --ver" "--verbose --version"
check "trellisfab --verbose wor" "workspace"
check "trellisfab project list -w pro" ""
check "trellisfab help project re" "revision"
check "trellisfab completion " "bash fish powershell zsh"
check "trellisfab zzz" ""

if (( failures > 0 )); then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "completion: all checks passed"
