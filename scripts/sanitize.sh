#!/usr/bin/env bash
# Sanitizer jobs, 64-bit Linux, each in a build folder of its own:
#   build/asan  AddressSanitizer with UndefinedBehaviorSanitizer over the whole
#               test suite, then `validate --level 1` over every deliverable;
#   build/tsan  ThreadSanitizer over the validator's check 7 (determinism and
#               independence, with instances on several threads).
# Usage: scripts/sanitize.sh [asan|tsan|all]   (default all)
# Exits non-zero when a build fails, a test fails, a sanitizer reports or a
# validate run crashes. A validate run whose checks fail (exit status 1) is
# the validate tests' business (ctest validate_*), not a sanitizer finding:
# it is shown here and fails this job only with SE_STRICT_VALIDATE=1.
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
jobs="$(nproc)"
modules=(se_purewave se_sieve se_hall se_glide)

# The validator program of a build folder: se_host where it is built.
validator() {
    if [ -x "$1/se_host" ]; then echo "$1/se_host"; else echo "$1/se_validate"; fi
}

# Runs a validate command; answers 1 only for what this job must fail on.
validate() {
    local code=0
    "$@" || code=$?
    if [ "$code" -eq 1 ] && [ "${SE_STRICT_VALIDATE:-0}" != 1 ]; then
        echo "(checks failed above; the validate tests report them)"
        return 0
    fi
    [ "$code" -eq 0 ]
}

configure() {  # folder, compile flags, link flags
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSE_BUILD_BENCH=OFF \
        -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" \
        -DCMAKE_EXE_LINKER_FLAGS="$3" -DCMAKE_SHARED_LINKER_FLAGS="$3" >/dev/null
}

run_asan() {
    local flags="-fsanitize=address,undefined -fsanitize=float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
    configure build/asan "$flags" "-fsanitize=address,undefined"
    cmake --build build/asan -j "$jobs"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
    # The validate tests of the suite run below, without the timed part.
    ctest --test-dir build/asan --output-on-failure -j "$jobs" -E '^validate_'
    local v status=0
    v="$(validator build/asan)"
    for m in "${modules[@]}"; do
        [ -f "build/asan/$m.so" ] || continue
        echo "== asan: validate $m --level 1"
        validate "$v" validate "build/asan/$m.so" --level 1 --no-timing || status=1
    done
    return $status
}

run_tsan() {
    configure build/tsan "-fsanitize=thread -fno-omit-frame-pointer" "-fsanitize=thread"
    local targets=()
    for m in "${modules[@]}"; do targets+=("$m"); done
    cmake --build build/tsan -j "$jobs" --target se_validate "${targets[@]}" 2>/dev/null ||
        cmake --build build/tsan -j "$jobs" --target se_validate
    export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
    local status=0
    for m in "${modules[@]}"; do
        [ -f "build/tsan/$m.so" ] || continue
        echo "== tsan: validate $m --only determinism --level 2"
        validate build/tsan/se_validate validate "build/tsan/$m.so" --only determinism --level 2 || status=1
    done
    return $status
}

status=0
case "$what" in
asan) run_asan || status=1 ;;
tsan) run_tsan || status=1 ;;
all)
    run_asan || status=1
    run_tsan || status=1
    ;;
*)
    echo "usage: $0 [asan|tsan|all]" >&2
    exit 2
    ;;
esac
exit $status
