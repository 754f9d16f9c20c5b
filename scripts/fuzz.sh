#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: fuzz/, clang, in build/fuzz)
# and runs each deliverable's target for a bounded time, starting from the
# seed corpus in fuzz/corpus. Inputs that crash are kept in
# build/fuzz/artifacts/; one reproduces with
#     build/fuzz/fuzz_se_hall build/fuzz/artifacts/se_hall-crash-<hash>
# and, once copied into fuzz/corpus/, the test suite replays it on every build.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 25, or $SE_FUZZ_SECONDS;
#        $JOBS build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-${SE_FUZZ_SECONDS:-25}}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}"

mkdir -p build/fuzz/artifacts
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The targets run side by side, each for the same bounded time.
pids=()
modules=()
for target in build/fuzz/fuzz_se_*; do
    [ -x "$target" ] || continue
    module="${target##*/fuzz_}"
    work="build/fuzz/corpus/$module"
    mkdir -p "$work"
    echo "== fuzz $module for $seconds s"
    "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$module-" \
        "$work" fuzz/corpus >"build/fuzz/$module.log" 2>&1 &
    pids+=("$!")
    modules+=("$module")
done
status=0
for i in "${!pids[@]}"; do
    module="${modules[$i]}"
    if wait "${pids[$i]}"; then
        echo "fuzz $module: $(grep -E '^Done' "build/fuzz/$module.log" | tail -1)"
    else
        status=1
        echo "fuzz $module: FAILED; the input is in build/fuzz/artifacts/, the log in build/fuzz/$module.log"
        grep -E "ERROR|runtime error|SUMMARY|Test unit written" "build/fuzz/$module.log" | head -20 || true
    fi
done
exit $status
