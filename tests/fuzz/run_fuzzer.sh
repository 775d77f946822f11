#!/bin/sh
# Runs one fuzz harness for a fixed time over its seed corpus; new inputs go to a work corpus in
# the build directory, so the seeds in the repository stay as they are.
# Usage: run_fuzzer.sh HARNESS SEED_CORPUS WORK_CORPUS SECONDS [LIBFUZZER_OPTION...]
set -eu
harness=$1 seeds=$2 work=$3 seconds=$4
shift 4
mkdir -p "$work"
# libFuzzer's own failure code, 77, would read as "skipped" to the test runner.
exec "$harness" "$work" "$seeds" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
  -rss_limit_mb=2048 -error_exitcode=1 -timeout_exitcode=1 "$@"
