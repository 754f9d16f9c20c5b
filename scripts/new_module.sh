#!/usr/bin/env bash
# Makes a new module from scripts/module_template:
#   scripts/new_module.sh NAME [TITLE]
# NAME is the folder and namespace (lower case, letters, digits and '_',
# starting with a letter): modules/NAME/ holds the module, tests/modules/NAME/
# its tests, se_NAME is the deliverable. TITLE is the display name the module
# describes (default: NAME with a capital). The folder is added to the module
# list in modules/CMakeLists.txt, so the next build makes se_NAME, its LV2
# bundle, its pin table, its tests and its `validate_se_NAME` test, and the
# release archives carry it. docs/writing-a-module.md says what to change next.
set -euo pipefail

usage() { echo "usage: scripts/new_module.sh NAME [TITLE]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 2 ]] || usage
name=$1
title=${2:-${name^}}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
template=$root/scripts/module_template
list=$root/modules/CMakeLists.txt

fail() { echo "new_module.sh: error: $*" >&2; exit 1; }
[[ $name =~ ^[a-z][a-z0-9_]*$ ]] || fail "NAME \"$name\" must be lower case letters, digits and _, starting with a letter"
[[ $name != pin_meanings ]] || fail "pin_meanings is taken by the pin-meaning library"
[[ $title =~ ^[A-Za-z0-9][A-Za-z0-9\ ._-]*$ ]] ||
    fail "TITLE \"$title\" may hold letters, digits, spaces, '.', '_' and '-' only"
[[ ! -e $root/modules/$name && ! -e $root/tests/modules/$name ]] || fail "modules/$name or tests/modules/$name exists already"
grep -q '^set(SE_MODULE_FOLDERS .*)$' "$list" || fail "$list has no line set(SE_MODULE_FOLDERS ...)"
if grep -q "^set(SE_MODULE_FOLDERS\(.* \)$name[ )]" "$list"; then fail "$name is in the module list already"; fi

# Copies template folder $1 to $2, naming files and filling in the names.
copy() {
    mkdir -p "$2"
    local file target
    for file in "$1"/*; do
        target=$2/$(basename "${file//NAME/$name}")
        sed -e "s/@NAME@/$name/g" -e "s/@TITLE@/$title/g" "$file" >"$target"
    done
}
copy "$template/module" "$root/modules/$name"
copy "$template/test" "$root/tests/modules/$name"
sed -i "s/^set(SE_MODULE_FOLDERS \(.*\))$/set(SE_MODULE_FOLDERS \1 $name)/" "$list"

cat <<TEXT
made modules/$name/ ($title, deliverable se_$name) and tests/modules/$name/,
and added $name to the module list in modules/CMakeLists.txt. Next:
  cmake --build --preset native -j 4
  build/native/${name}_tests
  build/native/se_host validate se_$name
  build/native/se_host info se_$name
TEXT
