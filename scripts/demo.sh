#!/usr/bin/env bash
# The demo: builds everything for this machine (preset native), renders the
# built-in patch that uses all four modules into a stereo WAV, draws its
# pictures, and prints where they are. The deliverables are those of the
# build's list (deliverables.txt); a part of the demo is left out when a
# module it shows is not in the list, and a module the demo does not know
# gets no picture.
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

mapfile -t modules <"$build/deliverables.txt"
for module in "${modules[@]}"; do
  if [ ! -f "$build/$module.so" ]; then
    echo "demo: $build/$module.so was not built" >&2
    exit 1
  fi
done
if [ ! -x "$build/se_host" ]; then
  echo "demo: $build/se_host was not built (it needs libsndfile, CLI11 and nlohmann-json: scripts/setup.sh)" >&2
  exit 1
fi

listed() {  # MODULE...: true when every one is in the build's list
  local m
  for m in "$@"; do
    [[ " ${modules[*]} " == *" $m "* ]] || return 1
  done
}
# The modules the demo patch uses, as its file names them.
mapfile -t patch_modules < <(grep -o '"module": *"[^"]*"' "$patch" | sed 's/.*"\([^"]*\)"$/\1/')

mkdir -p "$out"
host=$build/se_host
render=
pictures=()
if listed "${patch_modules[@]}"; then
  "$host" patch "$patch" --out "$out/demo.wav"
  "$host" plot signal "$out/demo.wav" --out "$out/demo_signal.png" --module se_hall \
    --title "Demo: T-Glide -> Purewave -> T-Sieve -> TB-Hall"
  render=$out/demo.wav
  pictures+=("$out/demo_signal.png")
else
  echo "demo: the demo patch is left out: it needs ${patch_modules[*]}" >&2
fi
if listed se_sieve; then
  "$host" plot response se_sieve --all-modes --set Cut=7 --set Q=5 --set Gain=6 --out "$out/sieve_modes.png"
  pictures+=("$out/sieve_modes.png")
fi
if listed se_hall; then
  "$host" plot impulse se_hall --set Size=8 --set Damp=3 --set Width=9 --set Mix=5 --length 4s \
    --out "$out/hall_impulse.png" --title "TB-Hall impulse response (Size 8 V, Damp 3 V, Width 9 V, wet only)"
  pictures+=("$out/hall_impulse.png")
fi

if $docs && [ ${#pictures[@]} -gt 0 ]; then
  cp "${pictures[@]}" "$root/docs/"
  echo "demo: copied the pictures into $root/docs"
fi

echo
if [ -n "$render" ]; then
  echo "demo: the render is $render"
fi
case ${#pictures[@]} in
  0) echo "demo: no pictures" ;;
  1) echo "demo: its picture is ${pictures[0]}" ;;
  *)
    last=${pictures[-1]}
    first=$(printf '%s, ' "${pictures[@]:0:${#pictures[@]}-1}")
    echo "demo: its pictures are ${first%, } and $last"
    ;;
esac
