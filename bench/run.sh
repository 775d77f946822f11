#!/usr/bin/env bash
# Builds the benchmark and runs it in every mode: checks that the checked floor makes the library's
# system calls (and fails when it does not), prints the call lists, the library / floor tables and
# every budget with whether it holds, and puts them into README.md's Performance section, with the
# time plot in bench/results/plot.png. Several minutes; exits non-zero when a budget fails, except
# with --quick (one brief run of each mode, to check that the script works). The files go to
# /dev/shm unless VEXLO_BENCH_DIR names another directory (use a tmpfs to measure the CPU, not the
# disk); the runs on disk go to --disk DIR (default /var/tmp).
# Arguments are passed to bench/report.py (--quick, --jobs N, --repetitions N, --min-time SECONDS,
# --disk DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}" valgrind strace gnuplot-nox

# The benchmark is enabled also in a build directory set up before without it.
if [ -f build/native/build.ninja ]; then
  meson setup --reconfigure build/native -Dbench=enabled
else
  meson setup build/native -Dbench=enabled
fi
ninja -C build/native bench/bench_parameter_file bench/libheap_meter.so
python3 bench/report.py --bench build/native/bench/bench_parameter_file \
  --results bench/results --work build/bench --readme README.md "$@"
