#!/usr/bin/env bash
# The zsh completion script in a real interactive zsh, loaded as its help
# says into a shell that has not run compinit, driven through a
# pseudo-terminal: Tab, then Enter.
# Usage: completion_zsh_test.sh path/to/trellisfab
source "$(dirname "$0")/support/completion_shell.sh"
command -v zsh >/dev/null || skip "zsh is not installed (scripts/setup.sh installs it)"

mkdir -p "$work/zdot"
cat >"$work/zdot/.zshrc" <<'RC'
PS1='$ '
unsetopt PROMPT_SP
source <(trellisfab completion zsh)
RC
# No global start-up files: nothing has loaded compinit before the script.
start_shell env ZDOTDIR="$work/zdot" zsh -d -i

common_checks
missing_executable_checks
finish
