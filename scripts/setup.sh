#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages, only what is
# missing) and configures the build folders.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev
          libssl-dev zlib1g-dev libbrotli-dev libfmt-dev libgtest-dev libgmock-dev googletest
          binutils curl
          dpkg-dev xz-utils lintian groff-base man-db bash-completion  # scripts/package.sh and its test
          libjq1   # opened at run time by --jq only; its tests are skipped without it
          bash zsh fish tmux)  # the completion scripts are tried in each shell, in a tmux terminal
if [[ "${TRELLISFAB_BROWSER_TESTS:-1}" == 1 ]]; then packages+=(chromium); fi
# What the benchmarks of bench/ call besides the build (not needed by the tests).
if [[ "${TRELLISFAB_BENCH_TOOLS:-0}" == 1 ]]; then packages+=(hyperfine jq python3 time stunnel4); fi
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes. Clang 16
# is the oldest Debian 12 clang that compiles libstdc++ 12's <expected>.
if [[ "${TRELLISFAB_FUZZ_BUILD:-1}" == 1 ]]; then packages+=(clang-16 libclang-rt-16-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""; [[ $(id -u) == 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The folders the tests run in get built-in endpoints on a closed loopback
# port (also over a cache made before that was the default there); the
# shipped build is configured by scripts/package.sh with the real ones.
loopback=(-DTRELLISFAB_DEFAULT_API_URL=https://127.0.0.1:9 -DTRELLISFAB_DEFAULT_LOGIN_URL=https://127.0.0.1:9/login
  -DTRELLISFAB_RELEASE_URL=https://127.0.0.1:9/releases/latest)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${loopback[@]}" >/dev/null
if [[ "${TRELLISFAB_SANITIZE_BUILD:-1}" == 1 ]]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELLISFAB_SANITIZE=ON "${loopback[@]}" >/dev/null
fi
if [[ "${TRELLISFAB_FUZZ_BUILD:-1}" == 1 ]]; then
  CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELLISFAB_FUZZ=ON "${loopback[@]}" >/dev/null
fi
