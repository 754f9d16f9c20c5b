#!/usr/bin/env bash
# Writes each module's pin table (se_host info MODULE --markdown, from the
# modules' pin tables) into README.md between the pin-table markers.
#   scripts/readme_pins.sh [SE_HOST]     default: build/native/se_host
# With --check instead of writing, exits 1 when README.md is out of date.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
host=${1:-$root/build/native/se_host}
[ -x "$host" ] || { echo "readme_pins: no se_host at $host (build the native preset first)" >&2; exit 1; }

tables=$(mktemp)
trap 'rm -f "$tables"' EXIT
# The deliverables of modules/CMakeLists.txt's list, from se_host's build folder.
list=$(dirname "$host")/deliverables.txt
[ -f "$list" ] || { echo "readme_pins: no $list (configure the build first)" >&2; exit 1; }
while read -r module; do
  "$host" info "$module" --markdown >>"$tables"
done <"$list"

python3 - "$root/README.md" "$tables" "$check" <<'PY'
import sys
readme, tables, check = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
begin, end = "<!-- pin tables: begin (scripts/readme_pins.sh) -->", "<!-- pin tables: end -->"
text = open(readme).read()
if begin not in text or end not in text:
    sys.exit("readme_pins: README.md has no pin-table markers")
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
new = head + begin + "\n\n" + open(tables).read().rstrip("\n") + "\n\n" + end + tail
if check:
    sys.exit(0 if new == text else "readme_pins: README.md's pin tables are out of date (run scripts/readme_pins.sh)")
open(readme, "w").write(new)
PY
