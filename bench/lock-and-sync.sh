#!/usr/bin/env bash
# What the writers' lock costs a change, and what the syncs cost a write that changes nothing: the
# changes of 10 and 100 keys timed against the plain floor and against the floor that takes the
# same lock and makes the same syncs (--floor-checks), on tmpfs and on disk. Prints a Markdown
# table of medians (library µs, floor µs, ratio).
# Usage: bench/lock-and-sync.sh [--quick] [--min-time SECONDS] [--repetitions N] [--disk DIR]
#   --quick: one short run of each case, to check that the script works, not to measure
#   --disk names a directory on a disk file system (default: /var/tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=0.3
repetitions=5
disk=/var/tmp
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) min_time=0.01; repetitions=2; shift ;;
    --min-time) min_time=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --disk) disk=$2; shift 2 ;;
    *) echo "lock-and-sync.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}"
[ -f build/native/build.ninja ] || meson setup build/native -Dbench=enabled
ninja -C build/native bench/bench_parameter_file >/dev/null
bench=build/native/bench/bench_parameter_file
disk_dir=$(mktemp -d "$disk/vexlo-bench.XXXXXX")
trap 'rm -rf "$disk_dir"' EXIT

# run DIRECTORY FLOOR_FLAG: one line per case, "name library_us floor_us ratio" (medians).
run() {
  "$bench" --directory="$1" $2 \
    --benchmark_filter='^(write|write_unchanged|remove_key|batch)/keys:(10|100)/' \
    --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].replace("/manual_time", "")
        print(name, "%.1f" % b["first_us"], "%.1f" % b["second_us"], "%.2f" % b["ratio"])
'
}

echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -m), $(nproc) cores"
echo
echo "| case | file system | library µs | plain floor µs | ratio | floor with the lock and syncs µs | ratio |"
echo "|---|---|--:|--:|--:|--:|--:|"
rows=0
for place in tmpfs disk; do
  directory=/dev/shm
  [ "$place" = disk ] && directory=$disk_dir
  while read -r name library floor ratio _ _ checked_floor checked_ratio; do
    echo "| $name | $place | $library | $floor | $ratio | $checked_floor | $checked_ratio |"
    rows=$((rows + 1))
  done < <(paste -d' ' <(run "$directory" "") <(run "$directory" --floor-checks))
done
# Four operations at two sizes on each file system; fewer means the benchmark did not run them.
[ "$rows" -eq 16 ] || { echo "lock-and-sync.sh: $rows rows instead of 16" >&2; exit 1; }
