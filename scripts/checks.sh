#!/usr/bin/env bash
# The checks beyond the preset test suites: AddressSanitizer+UBSan over the
# tests and the validator, ThreadSanitizer over the determinism check, a
# bounded libFuzzer run per deliverable, and valgrind's memcheck over
# `validate --level 1`. Each fails on a report or a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/sanitize.sh all
bash scripts/fuzz.sh "${SE_FUZZ_SECONDS:-25}"
bash scripts/memcheck.sh
