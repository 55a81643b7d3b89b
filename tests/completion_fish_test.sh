#!/usr/bin/env bash
# The fish completion script in a real interactive fish, loaded as its help
# says, driven through a pseudo-terminal: Tab, then Enter.
# Usage: completion_fish_test.sh path/to/trellisfab
source "$(dirname "$0")/support/completion_shell.sh"
command -v fish >/dev/null || skip "fish is not installed (scripts/setup.sh installs it)"

# Suggestions would put text on the screen that nobody typed.
start_shell fish --no-config --private --init-command '
    set -g fish_greeting
    set -g fish_autosuggestion_enabled 0
    function fish_prompt; printf "\$ "; end
    trellisfab completion fish | source'

common_checks
missing_executable_checks
finish
