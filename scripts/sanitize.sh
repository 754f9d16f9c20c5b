#!/usr/bin/env bash
# Sanitizer jobs, 64-bit Linux, each a CMake preset (CMakePresets.json holds
# the flags and the sanitizer options) with a build folder of its own:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer over the whole test
#         suite (ctest --preset asan), then `validate --level 1` over every
#         deliverable;
#   tsan  ThreadSanitizer over the validator's check 7 (determinism and
#         independence, with instances on several threads).
# Usage: scripts/sanitize.sh [asan|tsan|all]   (default all; $JOBS jobs)
# Exits non-zero when a build fails, a test fails, a sanitizer reports or a
# validate run crashes. A validate run whose checks fail (exit status 1) is
# the validate tests' business (ctest validate_*), not a sanitizer finding:
# it is shown here and fails this job only with SE_STRICT_VALIDATE=1.
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
jobs="${JOBS:-$(nproc)}"
# The deliverables of modules/CMakeLists.txt's list, as a configured build
# folder holds them (deliverables.txt, one name a line).
deliverables() { mapfile -t modules <"$1/deliverables.txt"; }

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

# Exports the "environment" of a configure preset (the sanitizer options),
# which ctest --preset applies, for the runs here that do not go through ctest.
export_preset_environment() {
    eval "$(python3 - "$1" "$PWD" <<'EOF'
import json, shlex, sys
name, source_dir = sys.argv[1:]
preset = next(p for p in json.load(open("CMakePresets.json"))["configurePresets"] if p["name"] == name)
for key, value in preset.get("environment", {}).items():
    print("export %s=%s" % (key, shlex.quote(value.replace("${sourceDir}", source_dir))))
EOF
)"
}

# Each step's failure is counted by hand: these functions run on the left of
# `||`, where `set -e` does not stop at a failing command.
run_asan() {
    local v status=0
    cmake --preset asan >/dev/null || return 1
    cmake --build --preset asan -j "$jobs" || return 1
    deliverables build/asan
    # The validate tests of the suite (excluded by the preset) run below.
    ctest --preset asan -j "$jobs" || status=1
    export_preset_environment asan
    v="$(validator build/asan)"
    for m in "${modules[@]}"; do
        echo "== asan: validate $m --level 1"
        validate "$v" validate "build/asan/$m.so" --level 1 --no-timing || status=1
    done
    return $status
}

run_tsan() {
    local status=0
    cmake --preset tsan >/dev/null || return 1
    cmake --build --preset tsan -j "$jobs" || return 1
    deliverables build/tsan
    export_preset_environment tsan
    for m in "${modules[@]}"; do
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
