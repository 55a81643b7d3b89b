#!/usr/bin/env bash
# What scripts/package.sh ships, as a user gets it: lintian on both .debs
# (no error, no warning outside the list kept in packaging/package.cmake),
# the debug link of the shipped executables, the tarball unpacked by the
# very commands README.md's Install section gives, and completion by Tab in
# a new bash, zsh and fish whose start-up files hold the lines README gives
# for the tarball; then dpkg installs the client and everything is checked
# from outside the tree with a clean environment: the version, a manual page
# found by man, completion in a fresh bash (a new user's .bashrc, nothing
# sourced by hand), zsh (with README's line in ~/.zshrc) and fish,
# no development platform in the client's package, `update` refusing to
# replace a file the package owns, and removal leaving none of the
# package's files behind.
# Needs root (CI runs as root on a throw-away machine) and a trellisfab that
# no package has installed yet; exits 77 (skipped) otherwise.
# Usage: tests/package/installed_test.sh [dist-folder]   (default: dist, as scripts/package.sh writes it)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dist=$(cd "${1:-$here/../../dist}" && pwd) || exit 1
debs=("$dist"/trellisfab_*_amd64.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "FAIL: no trellisfab_*_amd64.deb in $dist (run scripts/package.sh)" >&2; exit 1; }
debs=("$dist"/trellisfab-devserver_*_amd64.deb)
devdeb=${debs[0]}
[[ -f $devdeb ]] || { echo "FAIL: no trellisfab-devserver_*_amd64.deb in $dist (run scripts/package.sh)" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
if [[ $(id -u) != 0 ]]; then echo "skip: installing a package needs root" >&2; exit 77; fi
if dpkg-query -W -f='${Status}' trellisfab 2>/dev/null | grep -q 'install ok installed'; then
  echo "skip: a trellisfab package is already installed here; not replacing it" >&2
  exit 77
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
cleanup() {
  if dpkg-query -W -f='${Status}' trellisfab 2>/dev/null | grep -q 'install ok installed'; then
    dpkg -r trellisfab >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
# What a new user has: the skeleton .bashrc (it loads bash-completion), no
# configuration, nothing of the build on PATH.
home=$work/home
mkdir -p "$home"
cp /etc/skel/.bashrc "$home/"
# Behind a dead proxy on loopback: nothing a check runs leaves the machine.
dead=http://127.0.0.1:9
run() {
  env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb LANG=C.UTF-8 http_proxy=$dead https_proxy=$dead \
    HTTPS_PROXY=$dead all_proxy=$dead ALL_PROXY=$dead no_proxy=127.0.0.0/8,localhost NO_PROXY=127.0.0.0/8,localhost "$@"
}

# ---------------------------------------------------------------- lintian
# The warnings kept are the "#   <package>: <tag>: why" lines of
# package.cmake's header, so that the reason and the test read one list.
# Both packages in one run: lintian's start-up is most of its time.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" "$devdeb" >"$work/lintian" 2>&1
  sed 's/^/  lintian: /' "$work/lintian"
  grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
  sed -n 's/^#   \([a-z0-9.+-]*\): \([a-z0-9-]*\): .*/\1: \2/p' "$here/../../packaging/package.cmake" | sort -u >"$work/kept"
  [[ -s $work/kept ]] || fail "no kept warnings read from packaging/package.cmake"
  sed -n 's/^W: \([^:]*\): \([^ ]*\).*/\1: \2/p' "$work/lintian" | sort -u >"$work/warned"
  while read -r w; do fail "lintian warning not kept in packaging/package.cmake: $w"; done < <(comm -23 "$work/warned" "$work/kept")
  while read -r w; do fail "kept in packaging/package.cmake, but lintian no longer warns: $w"; done < <(comm -13 "$work/warned" "$work/kept")
else
  fail "lintian is not installed (scripts/setup.sh installs it)"
fi

# ---------------------------------------------------------------- debug information
# A crash from the field is symbolised with the .debug file of the same
# build: the executable names the file, the file's CRC matches the one the
# link records (gdb checks it), and both carry the same build ID.
buildID() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: //p'; }
mkdir -p "$work/devserver-deb"
dpkg-deb -x "$devdeb" "$work/devserver-deb"
for pair in "$dist/release/linux/amd64/trellisfab:$dist/trellisfab.debug" \
            "$work/devserver-deb/usr/bin/trellisfab-devserver:$dist/trellisfab-devserver.debug"; do
  exe=${pair%%:*} debug=${pair#*:}
  [[ -f $exe && -f $debug ]] || { fail "missing $exe or $debug"; continue; }
  link=$(readelf -p .gnu_debuglink "$exe" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')
  [[ $link == "$(basename "$debug")" ]] || fail "$exe: .gnu_debuglink names '$link', want '$(basename "$debug")'"
  objcopy --dump-section .gnu_debuglink="$work/debuglink" "$exe" "$work/exe.copy" 2>/dev/null
  # gzip's trailer holds the same CRC-32, little-endian like the link's.
  [[ $(tail -c4 "$work/debuglink" | od -An -tx1) == $(gzip -1c "$debug" | tail -c8 | head -c4 | od -An -tx1) ]] ||
    fail "$exe: the CRC in .gnu_debuglink is not that of $debug"
  id=$(buildID "$exe")
  [[ -n $id ]] || fail "$exe has no build ID"
  [[ $id == "$(buildID "$debug")" ]] || fail "$exe: build ID '$id', $debug: '$(buildID "$debug")'"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/trellisfab | cmp -s - "$dist/release/linux/amd64/trellisfab" ||
  fail "the .deb's /usr/bin/trellisfab is not the release executable"

# ---------------------------------------------------------------- the tarball, as README.md says
# The sh block of README's Install section that unpacks the tarball runs as
# it stands, from a folder whose dist/ is the one under test, for a user
# whose home is empty; the trellisfab it puts first on PATH must run.
readme=$here/../../README.md
awk '/^## Install/ { on = 1; next } on && /^## / { exit }
     on && /^```sh$/ { block = ""; inside = 1; next }
     on && inside && /^```$/ { inside = 0; if (block ~ /tar -xzf/) { printf "%s", block; exit } next }
     on && inside { block = block $0 "\n" }' "$readme" >"$work/readme-install.sh"
if [[ ! -s $work/readme-install.sh ]]; then
  fail "README.md's Install section has no sh block with tar -xzf"
else
  mkdir -p "$work/tarball-home" "$work/tree"
  ln -s "$dist" "$work/tree/dist"
  got=$(cd "$work/tree" && env -i HOME="$work/tarball-home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    bash -euc "$(cat "$work/readme-install.sh")"$'\n''command -v trellisfab; trellisfab --version' 2>&1)
  want="$work/tarball-home/.local/opt/trellisfab_${version}_amd64/bin/trellisfab"$'\n'"trellisfab $version"
  [[ $got == "$want" ]] || {
    fail "README's tarball commands gave '$got', want '$want'; the commands:"
    sed 's/^/  | /' "$work/readme-install.sh" >&2
  }
fi

# ---------------------------------------------------------------- start-up files, as README.md says
# The blocks of README's Install section that begin with a start-up file's
# name ("# ~/.zshrc") are the lines to add to it: the tarball's (they name
# ~/.local/opt) and the package's. Each goes into a new user's file as it
# stands; completion is then tried in a new shell of that kind.
mkdir -p "$work/rc"
awk -v dir="$work/rc" '/^## Install/ { on = 1; next } on && /^## / { exit }
     on && !inside && /^ *```[a-z]+$/ { inside = 1; match($0, /^ */); indent = RLENGTH; file = dir "/" ++n; next }
     on && inside && /^ *```$/ { inside = 0; close(file); next }
     on && inside { print substr($0, indent + 1) > file }' "$readme"
# rc_lines tarball|package FILE: the lines README gives for FILE.
rc_lines() {
  local f
  for f in "$work"/rc/*; do
    [[ $(head -n1 "$f") == "# ~/$2" ]] || continue
    if grep -q '\.local/opt' "$f"; then [[ $1 == tarball ]] || continue; else [[ $1 == package ]] || continue; fi
    tail -n +2 "$f"
    return 0
  done
  return 1
}
# new_home NAME: a new user's home, with the skeleton .bashrc.
new_home() {
  rm -rf "$work/$1"
  mkdir -p "$work/$1/.config/fish"
  cp /etc/skel/.bashrc "$work/$1/"
}
# add_rc HOME tarball|package FILE: README's lines for FILE appended to it.
add_rc() {
  rc_lines "$2" "$3" >>"$1/$3" || fail "README.md's Install section gives no lines for ~/$3 ($2)"
}
# tab_completes SHELL HOME: "trellisfab pro<TAB>" in an interactive SHELL
# on a pseudo-terminal gives "trellisfab project" (the line is then made an
# echo, so that the shell prints it).
tab_completes() {
  printf 'trellisfab pro\t\001echo COMPLETED: \r exit\r' >"$work/keys"
  env -i HOME="$2" PATH=/usr/bin:/bin TERM=dumb LANG=C.UTF-8 timeout 20 script -q -e -c "$1 -i" /dev/null \
    <"$work/keys" >"$work/pty.out" 2>&1
  tr -d '\r' <"$work/pty.out" | grep -aq '^COMPLETED: trellisfab project *$' && return 0
  fail "$1 with README's lines (home $2) did not complete 'trellisfab pro<TAB>' to 'trellisfab project'; the terminal showed:"
  tr -d '\r' <"$work/pty.out" | sed 's/^/  | /' >&2
}

# The tarball as unpacked above, in a home of its own for each shell.
for sh in bash zsh fish; do
  new_home "tarball-$sh"
  ln -s "$work/tarball-home/.local" "$work/tarball-$sh/.local"
done
add_rc "$work/tarball-bash" tarball .bashrc
tab_completes bash "$work/tarball-bash"
add_rc "$work/tarball-zsh" tarball .zshrc
tab_completes zsh "$work/tarball-zsh"
add_rc "$work/tarball-fish" tarball .config/fish/config.fish
got=$(env -i HOME="$work/tarball-fish" PATH=/usr/bin:/bin LANG=C.UTF-8 fish -c 'complete -C "trellisfab pro"' 2>&1)
[[ $got == project* ]] || fail "fish with README's lines for the tarball completes 'trellisfab pro' to '$got'"

# ---------------------------------------------------------------- install
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i $deb"; exit 1; }
mapfile -t files < <(dpkg -L trellisfab | while read -r f; do [[ -f $f || -L $f ]] && echo "$f"; done)
((${#files[@]} > 5)) || fail "dpkg -L lists only ${#files[@]} files"
for f in /usr/bin/trellisfab /usr/share/bash-completion/completions/trellisfab \
         /usr/share/zsh/vendor-completions/_trellisfab /usr/share/fish/vendor_completions.d/trellisfab.fish; do
  printf '%s\n' "${files[@]}" | grep -qxF "$f" || fail "the package does not install $f"
done
printf '%s\n' "${files[@]}" | grep -F devserver && fail "the client package holds development platform files (above)"

bash "$here/../linkage_test.sh" /usr/bin/trellisfab >/dev/null || fail "/usr/bin/trellisfab needs more than libc, libm, libcurl, libcrypto"
got=$(run trellisfab --version 2>&1)
[[ $got == "trellisfab $version" ]] || fail "trellisfab --version: '$got', want 'trellisfab $version'"

got=$(run man -w trellisfab-project-create 2>&1)
[[ $got == /usr/share/man/man1/trellisfab-project-create.1.gz ]] || fail "man -w trellisfab-project-create: '$got'"
got=$(run sh -c 'MANWIDTH=80 man --warnings trellisfab-project-create 2>&1 >/dev/null')
[[ -z $got ]] || fail "man trellisfab-project-create warns: $got"

# Bash completion: type "trellisfab pro<TAB>", then go to the start of the
# line and make it an echo, so that the shell prints the completed line.
printf 'trellisfab pro\t\001echo COMPLETED: \r exit\r' >"$work/keys"
run script -q -e -c 'bash -i' /dev/null <"$work/keys" >"$work/pty.out" 2>&1
if ! tr -d '\r' <"$work/pty.out" | grep -q '^COMPLETED: trellisfab project *$'; then
  fail "bash did not complete 'trellisfab pro<TAB>' to 'trellisfab project'; the terminal showed:"
  tr -d '\r' <"$work/pty.out" | sed 's/^/  | /' >&2
fi

# zsh and fish find the completion where the package put it, in a new
# shell: zsh's compinit maps the command to its function, and fish
# completes the subcommand.
got=$(run zsh -fc 'autoload -U compinit && compinit -u -D && print -r -- ${_comps[trellisfab]}' 2>&1)
[[ $got == _trellisfab ]] || fail "zsh's compinit maps trellisfab to '$got', want '_trellisfab'"
got=$(run fish -c 'complete -C "trellisfab pro"' 2>&1)
[[ $got == project* ]] || fail "fish completes 'trellisfab pro' to '$got'"
# A new user's zsh on Debian, whose /etc/zsh/zshrc runs no compinit: with
# README's line in ~/.zshrc, Tab completes.
new_home package-zsh
add_rc "$work/package-zsh" package .zshrc
tab_completes zsh "$work/package-zsh"

# update: refused before anything is fetched (a proxy that answers nothing
# would turn any download into a different error), nothing written.
before=$(sha256sum /usr/bin/trellisfab)
run env https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9 trellisfab update >"$work/update.out" 2>"$work/update.err"
code=$?
want="Error: trellisfab was installed by the system package manager; update it with apt (or your package manager) instead"
[[ $code == 1 ]] || fail "trellisfab update exited $code, want 1"
[[ $(cat "$work/update.err") == "$want" && ! -s $work/update.out ]] ||
  fail "trellisfab update printed '$(cat "$work/update.out")' / '$(cat "$work/update.err")'"
[[ $(sha256sum /usr/bin/trellisfab) == "$before" ]] || fail "update changed /usr/bin/trellisfab"
compgen -G '/usr/bin/.trellisfab-update-*' >/dev/null && fail "update left a download in /usr/bin"

# The shipped endpoints are the real ones, not the closed loopback port the
# test builds default to: a run that falls back to the built-in API URL
# names it in its report (the dead proxy refuses it, nothing is sent).
b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
token="$(printf '{"alg":"none"}' | b64url).$(printf '{"sub":"u","exp":4102444800}' | b64url).sig"
run env TRELLISFAB_TOKEN="$token" trellisfab workspace list >/dev/null 2>"$work/default.err"
req=$(sed -n 's/^Request: GET //p' "$work/default.err")
[[ $req == https://* && $req != *127.0.0.1* ]] ||
  fail "the built-in API URL is '$req' (want the shipped one); the report: $(cat "$work/default.err")"
grep -aq 'https://127\.0\.0\.1:9' /usr/bin/trellisfab && fail "/usr/bin/trellisfab holds a test build's loopback endpoint"

# ---------------------------------------------------------------- remove
dpkg -r trellisfab >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -r trellisfab"; }
for f in "${files[@]}"; do
  [[ -e $f || -L $f ]] && fail "left after dpkg -r: $f"
done
[[ -e /usr/share/doc/trellisfab ]] && fail "left after dpkg -r: /usr/share/doc/trellisfab"

if ((failures)); then echo "installed package: $failures failure(s)" >&2; exit 1; fi
echo "installed package: all checks passed (${#files[@]} files)"
