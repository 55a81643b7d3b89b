#!/usr/bin/env bash
# The Debian package as a user gets it: lintian on the .deb, then dpkg
# installs it, and everything is checked from outside the tree with a clean
# environment: the version, a manual page found by man, bash completion in
# a fresh interactive bash (a new user's .bashrc, nothing sourced by hand),
# `update` refusing to replace a file the package owns, and removal leaving
# none of the package's files behind.
# Needs root (CI runs as root on a throw-away machine) and a trellisfab that
# no package has installed yet; exits 77 (skipped) otherwise.
# Usage: tests/package/installed_test.sh [dist-folder]   (default: dist, as scripts/package.sh writes it)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dist=$(cd "${1:-$here/../../dist}" && pwd) || exit 1
debs=("$dist"/trellisfab_*_amd64.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "FAIL: no trellisfab_*_amd64.deb in $dist (run scripts/package.sh)" >&2; exit 1; }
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
run() { env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb LANG=C.UTF-8 "$@"; }

# ---------------------------------------------------------------- lintian
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
  sed 's/^/  lintian: /' "$work/lintian"
  grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/setup.sh installs it)"
fi

# ---------------------------------------------------------------- install
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i $deb"; exit 1; }
mapfile -t files < <(dpkg -L trellisfab | while read -r f; do [[ -f $f || -L $f ]] && echo "$f"; done)
((${#files[@]} > 5)) || fail "dpkg -L lists only ${#files[@]} files"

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

# ---------------------------------------------------------------- remove
dpkg -r trellisfab >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -r trellisfab"; }
for f in "${files[@]}"; do
  [[ -e $f || -L $f ]] && fail "left after dpkg -r: $f"
done
[[ -e /usr/share/doc/trellisfab ]] && fail "left after dpkg -r: /usr/share/doc/trellisfab"

if ((failures)); then echo "installed package: $failures failure(s)" >&2; exit 1; fi
echo "installed package: all checks passed (${#files[@]} files)"
