#!/usr/bin/env bash
# Builds the benchmark suite for 64-bit and 32-bit Linux, runs it with
# repetitions and writes the results (medians, module / floor ratios, date,
# CPU) into docs/benchmarks.md, between its results markers; prints the same
# tables. Takes a few minutes. Run it on an otherwise idle machine: other load
# shows up in the numbers. Repetitions run interleaved in random order, so a
# burst of load spreads over many benchmarks instead of spoiling one median.
#
# Environment: BENCH_REPETITIONS (default 11), BENCH_MIN_TIME (seconds per
# repetition, default 0.03), BENCH_FILTER (a benchmark-name regex, default all),
# BENCH_PRESETS (default "native linux-x86").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

REPETITIONS="${BENCH_REPETITIONS:-11}"
MIN_TIME="${BENCH_MIN_TIME:-0.03}"
FILTER="${BENCH_FILTER:-.}"
PRESETS="${BENCH_PRESETS:-native linux-x86}"
JOBS="${JOBS:-$(nproc)}"

inputs=()
for preset in ${PRESETS}; do
  # A tree of its own per preset (the preset's toolchain and flags, without
  # tests and tools), so a run neither waits for nor disturbs build/<preset>.
  tree="build/bench-${preset}"
  echo "=== ${preset}: configure and build the benchmarks in ${tree}"
  cmake --preset "${preset}" -B "${tree}" -DSE_BUILD_TESTS=OFF -DSE_BUILD_TOOLS=OFF >/dev/null
  cmake --build "${tree}" --target se_bench -j "${JOBS}"
  echo "=== ${preset}: run"
  results="${tree}/bench_results.json"
  "${tree}/se_bench" \
    --benchmark_repetitions="${REPETITIONS}" \
    --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_min_time="${MIN_TIME}" \
    --benchmark_filter="${FILTER}" \
    --benchmark_out="${results}" --benchmark_out_format=json
  inputs+=("${preset}=${results}")
done

cpu="$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
compiler="$(c++ --version | head -n1), RelWithDebInfo (-O2), -ffp-contract=off; 32-bit: -m32 -msse2 -mfpmath=sse"
mkdir -p docs
echo "=== results (also in docs/benchmarks.md)"
python3 bench/make_table.py --out docs/benchmarks.md --cpu "${cpu}" --compiler "${compiler}" "${inputs[@]}"
