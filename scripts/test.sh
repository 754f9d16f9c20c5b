#!/usr/bin/env bash
# Builds every target and runs every test suite: native 64-bit Linux, 32-bit
# Linux, and the Windows build under wine; then the extra checks (sanitizers,
# fuzzing, memcheck) where scripts/checks.sh exists.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS="${JOBS:-$(nproc)}"
export WINEDEBUG=-all

# A first wine start creates its prefix; do it once, before tests run in
# parallel and race to create it.
if command -v wine-stable >/dev/null 2>&1; then
  wine-stable cmd /c exit >/dev/null 2>&1 || true
fi

for preset in native linux-x86 win32; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${JOBS}"
  echo "=== ${preset}: tests"
  ctest --preset "${preset}" -j "${JOBS}"
done

if [ -f scripts/checks.sh ]; then
  echo "=== sanitizers, fuzzing, memcheck"
  bash scripts/checks.sh
fi
echo "all targets built and tested"
