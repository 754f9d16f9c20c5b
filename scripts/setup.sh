#!/usr/bin/env bash
# Installs every package the build, the tests, the tools and the benchmarks need
# on a Debian 12 machine. Safe to run again: it installs only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build git pkg-config
  g++-multilib                      # 32-bit Linux target
  g++-mingw-w64-i686 binutils-mingw-w64-i686   # 32-bit Windows target
  wine wine32:i386                  # runs the Windows tests
  googletest                        # GoogleTest sources, built per target
  libbenchmark-dev libbenchmark-dev:i386
  libsndfile1-dev libsndfile1-dev:i386
  libcli11-dev nlohmann-json3-dev
  python3 python3-matplotlib python3-numpy
  clang libclang-rt-14-dev valgrind
  lilv-utils lv2-dev sordi lv2file jalv jackd2 ecasound   # real LV2 clients for the bridge's tests
  liblilv-dev                       # the LV2 host of the bridge's own tests
  strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: run as root: dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

echo "setup: installing ${missing[*]}"
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
