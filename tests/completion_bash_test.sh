#!/usr/bin/env bash
# The bash completion script in a real interactive bash, loaded as its help
# says, driven through a pseudo-terminal: Tab, then Enter.
# Usage: completion_bash_test.sh path/to/trellisfab
source "$(dirname "$0")/support/completion_shell.sh"

cat >"$work/bashrc" <<'RC'
PS1='$ '
source <(trellisfab completion bash)
RC
start_shell bash --noprofile --rcfile "$work/bashrc" -i

common_checks
missing_executable_checks
finish
