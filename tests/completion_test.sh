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

# Live completion asks the platform with the stored credentials: none here
# until the live checks below write some, whoever runs the tests.
work=$(mktemp -d)
server_pid=""
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"
unset TRELLISFAB_API_URL TRELLISFAB_LOGIN_URL TRELLISFAB_TOKEN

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

# words PREFIX [GROUP...]: the commands the group's help lists that begin
# with PREFIX, space separated: what completion offers for that partly typed
# word. Read from the built tree, so that adding a command moves the
# expectation with it. When nothing begins with PREFIX the answer is a text
# no completion gives, so that the check fails instead of passing on nothing.
words() {
    local prefix=$1
    shift
    local listed
    listed=$(trellisfab "$@" --help | sed -n '/^Available Commands:$/,/^$/s/^  \([^ ][^ ]*\)  .*/\1/p' |
        grep -- "^$prefix" | tr '\n' ' ')
    listed=${listed% }
    printf '%s' "${listed:-<no command of 'trellisfab $*' begins with '$prefix'>}"
}

check "trellisfab pro" "$(words pro)"
check "trellisfab p" "$(words p)"
check "trellisfab project l" "$(words l project)"
check "trellisfab project " "$(words '' project)"
check "trellisfab project bom set" "$(words set project bom)"
check "trellisfab project list --w" "--workspace"
check "trellisfab project watch 42 --t" "--timeout"
check "trellisfab project list --ver" "--verbose"
check "trellisfab --ver" "--verbose --version"
check "trellisfab --verbose wor" "$(words wor)"
check "trellisfab project list -w pro" ""
check "trellisfab help project re" "$(words re project)"
check "trellisfab completion " "bash fish powershell zsh"
check "trellisfab zzz" ""
# Not logged in: no slugs, no project names, and no file names instead.
check "trellisfab project list -w " ""
check "trellisfab project show " ""

# Logged in to a development platform: slugs and project names from it.
devserver="$exe_dir/trellisfab-devserver"
if [[ -x $devserver ]]; then
    "$devserver" --listen 127.0.0.1:0 --quiet >"$work/server.out" 2>"$work/server.err" &
    server_pid=$!
    for _ in $(seq 100); do grep -q '^listening on ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
    url=$(sed -n 's/^listening on //p' "$work/server.out" | head -n1)
    token=$("$devserver" --print-token --quiet 2>/dev/null)
    if [[ -z $url || -z $token ]]; then
        echo "FAIL: the development platform did not start" >&2
        cat "$work/server.err" >&2
        exit 1
    fi
    mkdir -p "$XDG_CONFIG_HOME/trellisfab"
    (umask 077 && printf '{"version": 1, "token": "%s", "api_url": "%s", "workspace": ""}\n' "$token" "$url" \
        >"$XDG_CONFIG_HOME/trellisfab/credentials.json")

    check "trellisfab project list -w " "my-team acme-electronics"
    check "trellisfab issue list --workspace ac" "acme-electronics"
    check "trellisfab project show -w my-team " "sensor-node led-driver blank-slate"
    check "trellisfab project status -w my-team l" "led-driver"
    check "trellisfab project revision create -w acme-electronics mo" "motor-controller"
    check "trellisfab project list -w zz" ""
    # Words split at blanks only, as bash splits them when COMP_WORDBREAKS
    # holds no "=": the whole word is replaced.
    check "trellisfab project list --workspace=ac" "--workspace=acme-electronics"
    check "trellisfab project list -w=ac" "-w=acme-electronics"

    # An API that does not answer: nothing, quickly, and no file names.
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=""
    check "trellisfab project list -w " ""
else
    echo "SKIP: live completion checks: $devserver is not built" >&2
fi

if (( failures > 0 )); then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "completion: all checks passed"
