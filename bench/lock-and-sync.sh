#!/usr/bin/env bash
# What the writers' lock costs a change, and what the syncs cost a write that changes nothing: the
# changes of 10 and 100 keys timed against the plain floor and against the checked floor, which
# makes the library's system calls (--floor-checks), on tmpfs and on disk, and the lock alone (the
# checked floor's write against the same write without the lock) on tmpfs. Prints a Markdown table
# of medians (library µs, floor µs, ratio) and the budgets of the lock alone (≤ 6 µs per change on
# tmpfs) and of a change on disk (≤ 1.10× a bare durable replace, the plain floor's write) with
# whether they hold, and puts them into README.md between its markers; a full run exits non-zero
# when a budget fails.
# Usage: bench/lock-and-sync.sh [--quick] [--min-time SECONDS] [--repetitions N] [--disk DIR]
#   --quick: one short run of each case, to check that the script works, not to measure; its
#   budgets do not fail it
#   --disk names a directory on a disk file system (default: /var/tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=0.3
repetitions=5
disk=/var/tmp
quick=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) min_time=0.01; repetitions=2; quick=1; shift ;;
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
work=$(mktemp -d)
trap 'rm -rf "$disk_dir" "$work"' EXIT
disk_kind=$(findmnt -n -o FSTYPE -T "$disk_dir" 2>/dev/null || stat -f -c %T "$disk_dir")

# run DIRECTORY OUT FILTER [FLAG]: the runs of the pairs FILTER matches, interleaved, as JSON.
run() {
  "$bench" --directory="$1" ${4:-} --benchmark_filter="$3" \
    --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json > "$2" 2>/dev/null
}
changes='^(write|write_unchanged|write_missing|write_mode|remove_key|batch)/keys:(10|100)/'
for place in tmpfs disk; do
  directory=/dev/shm
  [ "$place" = disk ] && directory=$disk_dir
  run "$directory" "$work/$place-plain.json" "$changes"
  run "$directory" "$work/$place-checked.json" "$changes" --floor-checks
done
run /dev/shm "$work/lock.json" '^lock/' --floor-checks

python3 - "$work" "$disk_kind" "$repetitions" "$quick" <<'END'
import datetime, json, os, statistics, sys

sys.path.insert(0, "bench")
from readme_blocks import update_readme

work, disk_kind, repetitions, quick = sys.argv[1:]
quick = quick == "1"
LOCK_BUDGET_US, DISK_BUDGET = 6.0, 1.10
BEGIN = "<!-- bench/lock-and-sync.sh writes from here -->"

def medians(name):
    """Per pair: the medians over the runs of both sides, of their ratio and of their difference."""
    with open(f"{work}/{name}.json") as f:
        runs = [r for r in json.load(f)["benchmarks"] if r["run_type"] == "iteration"]
    pairs = {}
    for r in runs:
        pairs.setdefault(r["run_name"].replace("/manual_time", ""), []).append(r)
    return {name: {key: statistics.median(f(r) for r in samples) for key, f in (
                ("first", lambda r: r["first_us"]), ("second", lambda r: r["second_us"]),
                ("ratio", lambda r: r["ratio"]),
                ("difference", lambda r: r["first_us"] - r["second_us"]))}
            for name, samples in pairs.items()}

model = "an unknown processor"
with open("/proc/cpuinfo") as f:
    model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")),
                 model)
when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
lines = [("**`--quick`: to check that the script works; these figures mean nothing.** "
          if quick else "") +
         f"Measured on {when} by `bench/lock-and-sync.sh` on {model} ({os.cpu_count()} CPUs, "
         f"load average {os.getloadavg()[0]:.1f} at the end), Linux {os.uname().release}, tmpfs "
         f"and {disk_kind}; medians of {repetitions} interleaved runs:", "",
         "| case | file system | library µs | plain floor µs | ratio | checked floor µs | ratio |",
         "|---|---|--:|--:|--:|--:|--:|"]
disk_ratios = []
for place in ("tmpfs", "disk"):
    plain, checked = medians(f"{place}-plain"), medians(f"{place}-checked")
    for name in sorted(plain, key=lambda n: (n.split("/")[0], int(n.split(":")[1]))):
        p, c = plain[name], checked[name]
        lines.append(f"| {name} | {place if place == 'tmpfs' else disk_kind} | {p['first']:.1f} "
                     f"| {p['second']:.1f} | {p['ratio']:.2f} | {c['second']:.1f} "
                     f"| {c['ratio']:.2f} |")
        if place == "disk" and name.startswith("write/"):
            disk_ratios.append((p["ratio"], name))
# Six operations at two sizes on each file system; fewer means the benchmark did not run them.
if len(lines) != 4 + 24:
    sys.exit(f"lock-and-sync.sh: {len(lines) - 4} rows instead of 24")
lock = medians("lock")
lines += ["", "| the writers' lock alone, tmpfs | checked floor µs | without the lock µs "
          "| the lock µs |", "|---|--:|--:|--:|"]
for name, m in lock.items():
    lines.append(f"| {name} | {m['first']:.1f} | {m['second']:.1f} | {m['difference']:.1f} |")
worst_lock = max((m["difference"], name) for name, m in lock.items())
worst_disk = max(disk_ratios)
budgets = [(f"the writers' lock alone ≤ {LOCK_BUDGET_US:g} µs per change on tmpfs",
            f"worst {worst_lock[0]:.1f} µs ({worst_lock[1]})", worst_lock[0] <= LOCK_BUDGET_US),
           (f"a change on disk ≤ {DISK_BUDGET:.2f}× a bare durable replace (the plain floor's "
            "write)", f"worst {worst_disk[0]:.2f}× ({worst_disk[1]})", worst_disk[0] <= DISK_BUDGET)]
lines += ["", "| budget | measured | |", "|---|---|---|"]
lines += [f"| {b} | {m} | {'holds' if h else '**fails**'} |" for b, m, h in budgets]
table = "\n".join(lines) + "\n"
print(table)
update_readme("README.md", {BEGIN: table}, "lock-and-sync.sh")
print("Updated: README.md")
failed = [b for b, _, h in budgets if not h]
if failed:
    print("Fails: " + "; ".join(failed) + (" (--quick: printed, not judged)" if quick else ""))
    if not quick:
        sys.exit(1)
END
