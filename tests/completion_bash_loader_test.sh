#!/usr/bin/env bash
# The bash completion script in a real interactive bash that has loaded
# Debian's bash-completion, saved where the script's help says so that
# bash-completion loads it on the first Tab, driven through a
# pseudo-terminal: Tab, then Enter.
# Usage: completion_bash_loader_test.sh path/to/trellisfab
source "$(dirname "$0")/support/completion_shell.sh"
loader=/usr/share/bash-completion/bash_completion
[[ -r $loader ]] || skip "$loader is missing (scripts/setup.sh installs bash-completion)"

mkdir -p "$HOME/.local/share/bash-completion/completions"
"$exe" completion bash >"$HOME/.local/share/bash-completion/completions/trellisfab" || exit 1
cat >"$work/bashrc" <<RC
PS1='\$ '
source $loader
RC
start_shell bash --noprofile --rcfile "$work/bashrc" -i

common_checks
missing_executable_checks
finish
