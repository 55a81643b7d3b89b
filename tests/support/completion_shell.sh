# Drives an interactive shell through a pseudo-terminal (a private tmux
# server) to try the completion script of the built executable the way a user
# does: type, press Tab, press Enter. Sourced by tests/completion_*_test.sh.
#
# The trellisfab on the shell's PATH is a small wrapper: `__complete` goes to
# the built executable, and any other run writes its words, one per line, to
# $work/ran instead of doing anything, so a check sees exactly which words
# the shell passed when Enter was pressed.
#
# The development platform serves a small seed with plain names and with
# names built to be hostile to a shell; a second one, the "decoy", only
# records whether anything asked it.

set -u

exe=${1:?usage: $0 path/to/trellisfab}
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
devserver=$(dirname "$exe")/trellisfab-devserver

skip() {
    echo "SKIP: $*"
    exit 77
}
command -v tmux >/dev/null || skip "tmux is not installed (scripts/setup.sh installs it)"
[[ -x $devserver ]] || skip "$devserver is not built"

work=$(mktemp -d)
server_pids=()
cleanup() {
    tmux -S "$work/tmux" kill-server 2>/dev/null
    local pid
    for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        echo "--- last screen:" >&2
        screen >&2
        exit 1
    fi
    echo "$(basename "$0" .sh): all checks passed"
    exit 0
}

mkdir -p "$work/bin" "$work/home" "$work/config" "$work/files"
cat >"$work/bin/trellisfab" <<EOF
#!/bin/sh
case "\$1" in __complete|completion) exec "$exe" "\$@" ;; esac
printf '%s\n' "\$@" >"$work/ran.tmp" && mv "$work/ran.tmp" "$work/ran"
EOF
chmod +x "$work/bin/trellisfab"
export HOME=$work/home XDG_CONFIG_HOME=$work/config
export PATH="$work/bin:$PATH"
unset TRELLISFAB_API_URL TRELLISFAB_LOGIN_URL TRELLISFAB_TOKEN
# Hostile names that would run `touch` in $work/files if they became syntax.
cd "$work/files" || exit 1

# start_platform NAME [flags...]: starts a development platform; its URL in
# ${NAME}_url, its log of requests in $work/NAME.err.
start_platform() {
    local name=$1
    shift
    "$devserver" --listen 127.0.0.1:0 --token-secret completion-test "$@" \
        >"$work/$name.out" 2>"$work/$name.err" &
    server_pids+=($!)
    local url="" _
    for _ in $(seq 100); do
        url=$(sed -n 's/^listening on //p' "$work/$name.out" 2>/dev/null | head -n1)
        [[ -n $url ]] && break
        sleep 0.05
    done
    [[ -n $url ]] || { cat "$work/$name.err" >&2; echo "FAIL: the development platform did not start" >&2; exit 1; }
    printf -v "${name}_url" '%s' "$url"
}

start_platform decoy
# The decoy logs each request it gets: one asked here shows that it does.
curl -s -o /dev/null "$decoy_url/v1/workspaces"
for _ in $(seq 100); do
    grep -q '/v1/workspaces' "$work/decoy.err" && break
    sleep 0.05
done
grep -q '/v1/workspaces' "$work/decoy.err" || { echo "FAIL: the decoy logs no request" >&2; exit 1; }
decoy_log_lines=$(wc -l <"$work/decoy.err")

# One workspace per name, so that Tab on an empty word has exactly one
# candidate.
json_text() {
    local text=${1//\\/\\\\}
    printf '%s' "${text//\"/\\\"}"
}
seed_project() {  # id name-as-JSON-text
    printf '{"id": %d, "name": "%s", "createdAt": "2024-01-01T00:00:00Z", "updatedAt": "2024-01-01T00:00:00Z", "revisions": []}' "$1" "$2"
}
seed_workspace() {  # id slug projects-json
    printf '{"id": %d, "slug": "%s", "name": "%s", "members": [101], "projects": [%s]}' "$1" "$2" "$2" "$3"
}
hostile_names=(
    '$(touch${IFS}F1)'
    '`touch${IFS}F2`'
    'x;touch${IFS}F3'
    'x>F4'
    "it's|touch\${IFS}F5&"
)
# Names never offered, as JSON texts: a flag that would send the token to
# the decoy, another word that begins with "-", a C1 control (CSI), an
# escape sequence, line breaks.
dropped_names=(
    "--api-url=$decoy_url"
    '-x'
    'a\u009bb'
    'a\u001b]0;T\u0007b'
    'a\nb'
    'a\u2028b'
)
{
    printf '{"defaultUser": 101, "users": [{"id": 101, "name": "Ada", "email": "ada@example.com"}], "workspaces": ['
    seed_workspace 1 my-team "$(seed_project 1 sensor-node), $(seed_project 2 led-driver)"
    printf ', '
    seed_workspace 2 acme-electronics "$(seed_project 3 motor-controller)"
    for i in "${!hostile_names[@]}"; do
        printf ', '
        seed_workspace $((10 + i)) "h$i" "$(seed_project $((100 + i)) "$(json_text "${hostile_names[i]}")")"
    done
    for i in "${!dropped_names[@]}"; do
        printf ', '
        seed_workspace $((20 + i)) "d$i" "$(seed_project $((200 + i)) "${dropped_names[i]}")"
    done
    printf ']}\n'
} >"$work/seed.json"
start_platform platform --quiet --seed "$work/seed.json"
token=$("$devserver" --print-token --quiet --token-secret completion-test --seed "$work/seed.json" 2>/dev/null)
[[ -n $token ]] || { echo "FAIL: no token from the development platform" >&2; exit 1; }

# A platform with a single workspace, so that Tab on an empty flag value
# has exactly one candidate.
printf '{"defaultUser": 101, "users": [{"id": 101, "name": "Ada", "email": "ada@example.com"}], "workspaces": [%s]}\n' \
    "$(seed_workspace 1 solo-team "$(seed_project 1 solo-board)")" >"$work/solo.json"
start_platform solo --quiet --seed "$work/solo.json"
solo_token=$("$devserver" --print-token --quiet --token-secret completion-test --seed "$work/solo.json" 2>/dev/null)
[[ -n $solo_token ]] || { echo "FAIL: no token from the single-workspace platform" >&2; exit 1; }

# log_in [TOKEN URL]: credentials for the seeded platform, or for another.
log_in() {
    mkdir -p "$XDG_CONFIG_HOME/trellisfab"
    (umask 077 && printf '{"version": 1, "token": "%s", "api_url": "%s", "workspace": ""}\n' "${1:-$token}" \
        "${2:-$platform_url}" >"$XDG_CONFIG_HOME/trellisfab/credentials.json")
}
log_out() { rm -f "$XDG_CONFIG_HOME/trellisfab/credentials.json"; }

# start_shell COMMAND...: the shell in a 200x50 terminal; waits for its
# prompt, "$ " at the start of a line.
start_shell() {
    tmux -S "$work/tmux" -f /dev/null new-session -d -s t -x 200 -y 50 -- "$@" || exit 1
    wait_for_screen '^\$ ?$' || { echo "FAIL: no prompt from: $*" >&2; screen >&2; exit 1; }
}
screen() { tmux -S "$work/tmux" capture-pane -p -t t -S -200; }
keys() { tmux -S "$work/tmux" send-keys -t t "$@"; }
# wait_for_screen REGEX: until a line of the screen matches (5 s at most).
wait_for_screen() {
    local _
    for _ in $(seq 250); do
        screen | grep -Eq -- "$1" && return 0
        sleep 0.02
    done
    return 1
}
# Clears the terminal and its history, and waits for the prompt alone.
clear_screen() {
    local _
    keys C-u
    keys -l 'clear'
    keys Enter
    for _ in $(seq 250); do
        [[ $(tmux -S "$work/tmux" capture-pane -p -t t | grep -v '^$') == '$' ]] && break
        sleep 0.02
    done
    tmux -S "$work/tmux" clear-history -t t
}

# runs "LINE" "WORDS": types LINE, presses Tab, then Enter, and wants the
# command to run with WORDS (the words after trellisfab, separated by "|").
runs() {
    local line=$1 want=$2 got _
    rm -f "$work/ran"
    keys C-u
    keys -l "$line"
    keys Tab
    keys Enter
    for _ in $(seq 250); do
        [[ -e $work/ran ]] && break
        sleep 0.02
    done
    if [[ ! -e $work/ran ]]; then
        fail "'$line' + Tab + Enter: the command did not run"
        return
    fi
    got=$(paste -sd'|' "$work/ran")
    [[ $got == "$want" ]] || fail "'$line' + Tab + Enter ran '$got', want '$want'"
}

# quiet "LINE": Tab on LINE prints nothing to the terminal and inserts
# nothing (the line is then dropped, and a marker command shows the shell
# went on).
quiet() {
    local line=$1 marker="done-$RANDOM"
    clear_screen
    keys -l "$line"
    keys Tab
    keys Tab
    keys C-u
    keys -l "echo $marker"
    keys Enter
    if ! wait_for_screen "^$marker\$"; then
        fail "'$line' + Tab: the shell did not go on"
        return
    fi
    local shown
    shown=$(screen | grep -v -e '^$' -e "^\\\$ echo $marker\$" -e "^$marker\$" -e '^\$ *$')
    [[ -z $shown ]] || fail "'$line' + Tab printed: $shown"
}

# Nothing that a hostile name holds may have run.
nothing_ran() {
    local made
    made=$(ls -A "$work/files")
    [[ -z $made ]] || fail "a candidate ran as shell syntax: files made: $made"
}

# The decoy has been asked nothing.
decoy_untouched() {
    local asked
    asked=$(tail -n +$((decoy_log_lines + 1)) "$work/decoy.err")
    [[ -z $asked ]] || fail "completion sent a request to the URL typed on the line: $asked"
}

# The checks every shell passes: command words, flags, workspace slugs and
# project names (also as --workspace=VALUE), settings keys, hostile names quoted, names that
# look like flags or hold controls dropped, the URL typed on the line never
# asked, and silence when logged out.
common_checks() {
    log_in
    runs 'trellisfab pro' 'project'
    runs 'trellisfab project li' 'project|list'
    runs 'trellisfab project list --works' 'project|list|--workspace'
    runs 'trellisfab project list -w ac' 'project|list|-w|acme-electronics'
    runs 'trellisfab project list --workspace=ac' 'project|list|--workspace=acme-electronics'
    runs 'trellisfab project list -w=ac' 'project|list|-w=acme-electronics'
    runs 'trellisfab project show -w my-team l' 'project|show|-w|my-team|led-driver'
    runs 'trellisfab project show --workspace=my-team s' 'project|show|--workspace=my-team|sensor-node'
    runs 'trellisfab project revision create -w acme-electronics mo' \
        'project|revision|create|-w|acme-electronics|motor-controller'
    runs 'trellisfab config set w' 'config|set|workspace'
    runs 'trellisfab config get ' 'config|get|workspace'
    runs 'trellisfab config unset w' 'config|unset|workspace'
    runs 'trellisfab config set workspace ac' 'config|set|workspace|acme-electronics'

    local i
    for i in "${!hostile_names[@]}"; do
        runs "trellisfab project show -w h$i " "project|show|-w|h$i|${hostile_names[i]}"
    done
    nothing_ran
    for i in "${!dropped_names[@]}"; do
        runs "trellisfab project show -w d$i " "project|show|-w|d$i"
    done

    runs "trellisfab --api-url $decoy_url project show -w my-team l" \
        "--api-url|$decoy_url|project|show|-w|my-team|led-driver"
    runs "trellisfab project list --api-url=$decoy_url --workspace=my" \
        "project|list|--api-url=$decoy_url|--workspace=my-team"
    decoy_untouched

    # Nothing typed after the "=" yet: the value alone is inserted.
    log_in "$solo_token" "$solo_url"
    runs 'trellisfab project list --workspace=' 'project|list|--workspace=solo-team'
    runs 'trellisfab project list -w=' 'project|list|-w=solo-team'
    runs 'trellisfab project show --workspace=solo-team ' 'project|show|--workspace=solo-team|solo-board'
    runs 'trellisfab project show -w=solo-team ' 'project|show|-w=solo-team|solo-board'
    runs 'trellisfab config set workspace ' 'config|set|workspace|solo-team'

    log_out
    quiet 'trellisfab project show -w my-team l'
    quiet 'trellisfab project list -w '
    log_in
}

# Tab with no trellisfab to run: nothing on the terminal.
missing_executable_checks() {
    mv "$work/bin/trellisfab" "$work/bin/moved"
    quiet 'trellisfab project show -w my-team l'
    quiet 'trellisfab pro'
    mv "$work/bin/moved" "$work/bin/trellisfab"
}
