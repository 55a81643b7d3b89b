#!/usr/bin/env bash
# The manual pages the build writes (`trellisfab __manpages DIR`): one page
# for every command that --help lists, walked from the root through each
# "Available Commands:" section, no page for anything else, and each page
# formatted by groff with every warning turned on (-ww) without a warning,
# and by man itself.
# Usage: manpages_test.sh path/to/trellisfab
set -u

exe=${1:?usage: manpages_test.sh path/to/trellisfab}
command -v groff >/dev/null || { echo "skip: groff is not installed" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$exe" __manpages "$work" 2026-01-31 || { echo "FAIL: $exe __manpages" >&2; exit 1; }

# Every command path that help shows, depth first.
commands() {
  local path=$1
  echo "$path"
  # shellcheck disable=SC2086
  "$exe" $path --help | awk '/^Available Commands:/ { on = 1; next } on && /^$/ { on = 0 } on { print $1 }' |
    while read -r sub; do commands "$path $sub"; done
}
mapfile -t paths < <(commands "")
((${#paths[@]} > 20)) || fail "help lists only ${#paths[@]} commands"

want=()
for p in "${paths[@]}"; do
  name=trellisfab${p// /-}
  want+=("$name.1")
  page=$work/$name.1
  if [[ ! -f $page ]]; then fail "no page for 'trellisfab$p'"; continue; fi
  warnings=$(LC_ALL=C groff -ww -z -t -man "$page" 2>&1)
  [[ -z $warnings ]] || fail "$name.1: groff warns: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$name.1: man warns: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "GLOBAL OPTIONS" EXAMPLES "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || {
      # Commands declared without examples have none.
      [[ $section == EXAMPLES ]] && ! grep -q '^Examples:' <("$exe" $p --help) && continue
      fail "$name.1: no $section section"
    }
  done
  # The synopsis and every flag that help shows are on the page.
  for flag in $("$exe" $p --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -qF -- "\\fB${flag//-/\\-}\\fR" "$page" || fail "$name.1: flag $flag of --help is missing"
  done
done
mapfile -t have < <(cd "$work" && ls)
extra=$(comm -13 <(printf '%s\n' "${want[@]}" | sort) <(printf '%s\n' "${have[@]}" | sort))
[[ -z $extra ]] || fail "pages for no listed command: $extra"

if ((failures)); then echo "manual pages: $failures failure(s)" >&2; exit 1; fi
echo "manual pages: ${#paths[@]} commands, each with a page that renders without warnings"
