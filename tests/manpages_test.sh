#!/usr/bin/env bash
# The manual pages the build writes (`trellisfab __manpages DIR`): one page
# for every command that --help lists, walked from the root through each
# "Available Commands:" section, no page for anything else, each page
# formatted by groff with every warning turned on (-ww) without a warning,
# and by man itself, each flag described on its page in the words --help
# uses, and the shared ENVIRONMENT and FILES sections naming what the
# client reads. Read as man shows them at 80 columns: page names whole,
# each summary and paragraph a sentence, the exit codes of a group as a run
# gives them.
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

# A page's text line as the reader sees it, in $plain: the roff escapes the
# pages use (\- \e \& and \[uXXXX]) undone.
unroff() {
  plain=${1#\\&}
  plain=${plain//\\-/-}
  plain=${plain//\\e/\\}
  while [[ $plain =~ ^(.*)\\\[u([0-9A-F]{4,6})\](.*)$ ]]; do
    plain=${BASH_REMATCH[1]}$(LC_ALL=C.UTF-8 printf "\\U${BASH_REMATCH[2]}")${BASH_REMATCH[3]}
  done
}

# The terms of one section's entries (.TP, then the term in bold).
sectionTerms() {
  awk -v sec="$1" '$0 == ".SH " sec { on = 1; next } /^\.SH / { on = 0 } on && prev == ".TP" { print } { prev = $0 }' "$2" |
    sed 's/\\-/-/g; s/^\\fB//; s/\\fR$//'
}

# What the client reads from outside, on every page (the two sections are
# shared): each entry's term, as the page writes it.
environment=(TRELLISFAB_API_URL TRELLISFAB_LOGIN_URL TRELLISFAB_TOKEN TRELLISFAB_WORKSPACE XDG_CONFIG_HOME
             'https_proxy, HTTPS_PROXY' http_proxy 'all_proxy, ALL_PROXY' 'no_proxy, NO_PROXY' SSL_CERT_FILE SSL_CERT_DIR)
files=('$XDG_CONFIG_HOME/trellisfab/credentials.json' '$XDG_CONFIG_HOME/trellisfab/config.json')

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
  # Every flag that help shows is on the page, described in the same words:
  # both come from one declaration, and the page may not add to it.
  declare -A described=()
  while IFS=$'\t' read -r flag text; do described[$flag]=$text; done < <(
    awk '/^\.TP$/ { getline term; getline text
                    if (match(term, /^(\\fB\\-[a-zA-Z0-9]\\fR, )?\\fB\\-\\-[a-z0-9\\-]+\\fR/)) {
                      flag = substr(term, RSTART, RLENGTH); sub(/^.*\\fB\\-\\-/, "", flag); sub(/\\fR$/, "", flag)
                      gsub(/\\-/, "-", flag); print flag "\t" text } }' "$page")
  # shellcheck disable=SC2086
  while IFS= read -r line; do
    [[ $line =~ ^\ +(-[[:alnum:]],\ )?--([a-z0-9-]+)(\ (string|strings|stringArray|duration))?(\ \ \ +(.*))?$ ]] || {
      fail "$name.1: cannot read the flag line '$line' of --help"
      continue
    }
    flag=${BASH_REMATCH[2]} said=${BASH_REMATCH[6]}
    if [[ -z ${described[$flag]+set} ]]; then fail "$name.1: flag --$flag of --help is missing"; continue; fi
    unroff "${described[$flag]}"
    [[ $plain == "$said" ]] || fail "$name.1: --$flag says '$plain', --help says '$said'"
  done < <("$exe" $p --help | awk '/^(Global )?Flags:$/ { on = 1; next } /^$/ { on = 0 } on')
  unset described
  listed=$'\n'$(sectionTerms ENVIRONMENT "$page")$'\n'
  for term in "${environment[@]}"; do
    [[ $listed == *$'\n'"$term"$'\n'* ]] || fail "$name.1: ENVIRONMENT does not list $term"
  done
  listed=$'\n'$(sectionTerms FILES "$page")$'\n'
  for term in "${files[@]}"; do
    [[ $listed == *$'\n'"$term"$'\n'* ]] || fail "$name.1: FILES does not list $term"
  done
done
# The pages as a reader sees them, 80 columns wide.
names=" ${want[*]%.1} "
rendered_section() { awk -v sec="$1" '$0 == sec { on = 1; next } /^[^ ]/ { on = 0 } on' "$2"; }
for p in "${paths[@]}"; do
  name=trellisfab${p// /-}
  [[ -f $work/$name.1 ]] || continue
  MANWIDTH=80 man -l "$work/$name.1" 2>/dev/null | col -bx >"$work/$name.txt"
  # A page named in running text is named whole, on one line.
  while read -r ref; do
    [[ $names == *" ${ref%(1)} "* ]] || fail "$name.1: '$ref' is no page (a page name split across lines?)"
  done < <({ rendered_section COMMANDS "$work/$name.txt"; rendered_section "SEE ALSO" "$work/$name.txt"; } |
           grep -oE '[^ ,]*\(1\)')
  # Each command's summary is a sentence before the page it points to.
  rendered_section COMMANDS "$work/$name.txt" | awk -v page="$name" '
    /See [^ ]+\(1\)\.$/ { before = $0; sub(/ *See [^ ]+\(1\)\.$/, "", before); sub(/^ +/, "", before)
                           if (before == "") before = prev
                           if (before !~ /[.!?]$/) print page ".1: no full stop before \"See\" in: " before }
    { prev = $0 }' | while read -r line; do fail "$line"; done
  # Every paragraph of running text in DESCRIPTION ends a sentence (or
  # introduces what follows it).
  rendered_section DESCRIPTION "$work/$name.txt" | awk -v page="$name" '
    function done() { if (last != "" && last !~ /[.!?:)]$/) print page ".1: DESCRIPTION paragraph ends \"" last "\""; last = "" }
    /^       [^ ]/ { last = $0; next }
    { done() }
    END { done() }' | while read -r line; do fail "$line"; done
  # A group: the exit code of a word that names none of its commands is
  # listed, and not as the help.
  if grep -q '^COMMANDS$' "$work/$name.txt"; then
    # shellcheck disable=SC2086
    "$exe" $p no-such-command >/dev/null 2>&1
    code=$?
    entry=$(rendered_section "EXIT STATUS" "$work/$name.txt" | awk -v c="$code" '$1 == c { $1 = ""; print; exit }')
    [[ -n $entry && $entry != *help* ]] || fail "$name.1: an unknown command exits $code, EXIT STATUS says '$entry'"
    zero=$(rendered_section "EXIT STATUS" "$work/$name.txt" | awk '$1 == 0 { $1 = ""; print; exit }')
    [[ $zero != *unknown* ]] || fail "$name.1: EXIT STATUS counts an unknown word as a success: '$zero'"
  fi
done
# update changes the installed file: its page says how before anyone runs it.
paragraphs=$(rendered_section DESCRIPTION "$work/trellisfab-update.txt" | grep -c '^$')
((paragraphs >= 2)) || fail "trellisfab-update.1: DESCRIPTION is its summary alone"

mapfile -t have < <(cd "$work" && ls *.1)
extra=$(comm -13 <(printf '%s\n' "${want[@]}" | sort) <(printf '%s\n' "${have[@]}" | sort))
[[ -z $extra ]] || fail "pages for no listed command: $extra"

if ((failures)); then echo "manual pages: $failures failure(s)" >&2; exit 1; fi
echo "manual pages: ${#paths[@]} commands, each with a page that renders without warnings"
