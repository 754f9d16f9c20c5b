#!/usr/bin/env bash
# The demo: builds everything for this machine (preset native), renders the
# built-in patch that uses all four modules into a stereo WAV, draws its
# pictures, and prints where they are.
#
#   scripts/demo.sh [--docs] [OUTPUT_FOLDER]      (default: build/demo)
#
# --docs also copies the pictures over those in docs/ that the README shows,
# so that they are always the demo's own.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
docs=false
if [ "${1:-}" = --docs ]; then
  docs=true
  shift
fi
out=${1:-$root/build/demo}
build=$root/build/native
patch=$root/tools/se_host/patches/demo.json

cd "$root"
bash scripts/setup.sh
cmake --preset native
cmake --build --preset native

for module in se_glide se_purewave se_sieve se_hall; do
  if [ ! -f "$build/$module.so" ]; then
    echo "demo: $build/$module.so was not built; the demo patch needs all four modules" >&2
    exit 1
  fi
done
if [ ! -x "$build/se_host" ]; then
  echo "demo: $build/se_host was not built (it needs libsndfile, CLI11 and nlohmann-json: scripts/setup.sh)" >&2
  exit 1
fi

mkdir -p "$out"
host=$build/se_host
"$host" patch "$patch" --out "$out/demo.wav"
"$host" plot signal "$out/demo.wav" --out "$out/demo_signal.png" --module se_hall \
  --title "Demo: T-Glide -> Purewave -> T-Sieve -> TB-Hall"
"$host" plot response se_sieve --all-modes --set Cut=7 --set Q=5 --set Gain=6 --out "$out/sieve_modes.png"
"$host" plot impulse se_hall --set Size=8 --set Damp=3 --set Width=9 --set Mix=5 --length 4s \
  --out "$out/hall_impulse.png" --title "TB-Hall impulse response (Size 8 V, Damp 3 V, Width 9 V, wet only)"

if $docs; then
  cp "$out/demo_signal.png" "$out/sieve_modes.png" "$out/hall_impulse.png" "$root/docs/"
  echo "demo: copied the pictures into $root/docs"
fi

echo
echo "demo: the render is $out/demo.wav"
echo "demo: its pictures are $out/demo_signal.png, $out/sieve_modes.png and $out/hall_impulse.png"
