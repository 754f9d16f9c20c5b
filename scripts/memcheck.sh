#!/usr/bin/env bash
# Valgrind's memcheck over `validate --level 1` for every deliverable of the
# 64-bit Linux build (build/native, built here if needed), the four runs side
# by side. Fails on any memcheck error, any definite or indirect leak, or a
# crash. A run whose checks fail (exit status 1) is the validate tests'
# business and fails this job only with SE_STRICT_VALIDATE=1.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native

if [ -x build/native/se_host ]; then validator=build/native/se_host; else validator=build/native/se_validate; fi
mkdir -p build/native/memcheck
modules=()
# The deliverables of modules/CMakeLists.txt's list, as the build wrote them.
while read -r m; do
    [ -f "build/native/$m.so" ] && modules+=("$m")
done <build/native/deliverables.txt

run_one() {  # module
    local m="$1" code=0
    valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --log-file="build/native/memcheck/$m.valgrind" \
        "$validator" validate "build/native/$m.so" --level 1 --no-timing >"build/native/memcheck/$m.out" 2>&1 || code=$?
    echo "$code" >"build/native/memcheck/$m.code"
}
export -f run_one
export validator
printf '%s\n' "${modules[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}'

status=0
for m in "${modules[@]}"; do
    code="$(cat "build/native/memcheck/$m.code")"
    if [ "$code" -eq 0 ] || { [ "$code" -eq 1 ] && [ "${SE_STRICT_VALIDATE:-0}" != 1 ]; }; then
        echo "memcheck $m: clean$([ "$code" -eq 1 ] && echo " (checks failed; the validate tests report them)")"
    else
        status=1
        echo "memcheck $m: exit status $code"
        cat "build/native/memcheck/$m.valgrind"
        tail -5 "build/native/memcheck/$m.out"
    fi
done
exit $status
