#!/usr/bin/env bash
# Builds what is shipped, from the tree: the release build (build-release/,
# configured by the preset "release"; reused when it is there, so a second
# run only rebuilds what changed), then in dist/:
#   trellisfab_<version>_amd64.deb             the client, manual pages, completions
#   trellisfab-devserver_<version>_amd64.deb   the development platform
#   trellisfab_<version>_amd64.tar.gz          the client package's files, to unpack anywhere
#   trellisfab-devserver_<version>_amd64.tar.gz
#                                              the development platform's files, likewise;
#                                              both tarballs unpack into trellisfab_<version>_amd64/
#   trellisfab.debug, trellisfab-devserver.debug
#                                              debug information of the shipped executables
#   release/linux/amd64/trellisfab, release/SHA256SUMS
#                                              the release layout that `trellisfab update` reads;
#                                              trellisfab-devserver --release-dir dist/release serves it
# Usage: scripts/package.sh [--clean]   (--clean: start from an empty build folder)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --clean ]]; then rm -rf build-release; fi
cmake --preset release >/dev/null
cmake --build --preset release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)

rm -rf build-release/packages dist
(cd build-release && cpack >/dev/null)
mkdir -p dist/release/linux/amd64
cp build-release/packages/*.deb build-release/packages/*.tar.gz dist/
cp build-release/trellisfab.debug build-release/trellisfab-devserver.debug dist/
install -m 0755 build-release/trellisfab dist/release/linux/amd64/trellisfab
sum=$(sha256sum dist/release/linux/amd64/trellisfab | cut -d' ' -f1)
printf '%s  trellisfab-linux-amd64\n' "$sum" >dist/release/SHA256SUMS

ls -l dist/*.deb dist/*.tar.gz dist/release/linux/amd64/trellisfab | awk '{ printf "%10d  %s\n", $5, $9 }'
echo "package: trellisfab $version in dist/" >&2
