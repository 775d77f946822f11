#!/usr/bin/env python3
"""Runs bench_parameter_file in all its modes and reports the library against the floor.

Prints the library / floor table (wall time side by side, instructions, peak heap per operation
and size), the system calls of each operation, the write that changes nothing against a read, the
write among 10,000 other directory entries against the same write in an empty directory, and the
budgets; draws the time plot to RESULTS/plot.png (gnuplot) and, with --readme, puts the tables
into that file between its two bench markers. Raw figures and the tables go to WORK.
bench/run.sh builds the program and calls this.
"""

import argparse
import concurrent.futures
import datetime
import json
import math
import os
import re
import statistics
import subprocess
import sys

OPERATIONS = ["read", "list", "write", "write_unchanged", "remove_key", "remove_group", "keys",
              "show", "batch"]
STRING_OPERATION = "read_strings"
# The sizes timed again against the floor that makes the library's checks.
CHECKED_SIZES = [10, 100]
CROWDED_KEYS = 100
CROWDED_ENTRIES = 10000

# Budgets the library is held to, against the floor measured in the same run. Times are wall
# times, library and floor timed side by side; the verdict takes the median over the runs of the
# ratio of the two.
TIME_BUDGET_SMALL = 1.08   # at 10 keys, where the fixed cost of the extra system calls shows
TIME_BUDGET = 1.03         # from 100 keys up
UNCHANGED_WRITE_BUDGET = 1.2  # a write that changes nothing, against a read of the same file
INSTRUCTIONS_BUDGET = 1.02
CROWDED_DIRECTORY_BUDGET = 1.05
WRITE_MEMORY_BUDGET = 1.10
WRITE_MEMORY_KEYS = 100000
# Time linear in the file's size: over 1k..100k keys the library's time may grow no faster than
# the floor's (GLib's own parser and the caches set the floor's curve), and its instructions per
# key stay flat.
SLOPE_TOLERANCE = 0.05

# Callgrind is deterministic, so few runs suffice; at 100k keys one run takes seconds.
CALLGRIND_REPETITIONS = {10: 20, 100: 20, 1000: 10, 10000: 3, 100000: 1}

CASE_NAME = re.compile(r"^(\w+)/(library|floor)/keys:(\d+)/entries:(\d+)$")


def parse_case(name):
    match = CASE_NAME.match(name)
    if not match:
        sys.exit(f"report.py: unexpected case name {name!r}")
    operation, implementation, keys, entries = match.groups()
    return operation, implementation, int(keys), int(entries)


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, stdout=subprocess.PIPE, **kwargs).stdout


def measure_time(bench, work, repetitions, min_time, extra=(), name="time"):
    """Per pair ("write/keys:10", ...): the medians over the runs of both sides' mean wall time per
    operation (µs) and of the ratio of the two, with the ratio's lowest and highest run. @extra
    goes to the program as it is."""
    out = os.path.join(work, f"{name}.json")
    log_path = os.path.join(work, f"{name}.log")
    with open(log_path, "w") as log:
        timed = subprocess.run([bench, *extra, f"--benchmark_repetitions={repetitions}",
                                f"--benchmark_min_time={min_time}",
                                # The runs of different pairs are mixed too, so that a busy spell
                                # does not fall on all runs of one pair.
                                "--benchmark_enable_random_interleaving=true",
                                f"--benchmark_out={out}", "--benchmark_out_format=json"],
                               stdout=log, stderr=subprocess.STDOUT)
    if timed.returncode != 0:
        sys.exit(f"report.py: the timed run failed; see {log_path}")
    with open(out) as f:
        runs = json.load(f)["benchmarks"]
    failed = sorted({r["run_name"] for r in runs if r.get("error_occurred")})
    if failed:
        sys.exit(f"report.py: failed in the timed run: {', '.join(failed)}; see {log_path}")
    per_pair = {}
    for r in runs:
        if r["run_type"] == "iteration":
            name = r["run_name"].removesuffix("/manual_time")
            per_pair.setdefault(name, []).append((r["first_us"], r["second_us"], r["ratio"]))
    pairs = {}
    for name, samples in per_pair.items():
        ratios = [ratio for _, _, ratio in samples]
        pairs[name] = {
            "first_us": statistics.median(first for first, _, _ in samples),
            "second_us": statistics.median(second for _, second, _ in samples),
            "ratio": statistics.median(ratios),
            "ratio_low": min(ratios),
            "ratio_high": max(ratios),
            "runs": len(samples),
        }
    return pairs


SYSCALL_LINE = re.compile(r"^(?:\d+ +)?(\w+)\(")


def count_syscalls(bench, work, name, repetitions=5, extra=()):
    """The system calls of one run of the case, by name: strace sees the whole process, and the
    program frames each run by two access() calls of marker paths. @extra goes to the program as
    it is."""
    out_file = os.path.join(work, "strace", name.replace("/", "_").replace(":", "") +
                            "".join(extra).replace("-", "_") + ".txt")
    subprocess.run(["strace", "-f", "-qq", "-o", out_file, bench, *extra, f"--syscalls={name}",
                    f"--repetitions={repetitions}"], check=True, stdout=subprocess.DEVNULL)
    runs, current = [], None
    with open(out_file) as f:
        for line in f:
            if "vexlo-bench-syscalls-start" in line:
                current = {}
            elif "vexlo-bench-syscalls-end" in line:
                runs.append(current)
                current = None
            elif current is not None:
                match = SYSCALL_LINE.match(line)
                if match:
                    current[match.group(1)] = current.get(match.group(1), 0) + 1
    if len(runs) != repetitions:
        sys.exit(f"report.py: {name} did not run {repetitions} times; see {out_file}")
    # The C library draws fresh randomness for mkostemp() now and then: the usual run counts.
    return dict(statistics.mode(tuple(sorted(run.items())) for run in runs))


def measure_syscalls(bench, work, keys):
    """Per case: the system calls of the library, of the floor and (as "checked_floor") of the
    floor that makes the library's checks."""
    os.makedirs(os.path.join(work, "strace"), exist_ok=True)
    counts = {}
    for operation in OPERATIONS:
        for implementation in ("library", "floor"):
            name = case(operation, implementation, keys)
            counts[name] = count_syscalls(bench, work, name)
        counts[case(operation, "checked_floor", keys)] = count_syscalls(
            bench, work, case(operation, "floor", keys), extra=["--floor-checks"])
    return counts


def count_instructions(bench, work, name):
    operation, implementation, keys, entries = parse_case(name)
    repetitions = CALLGRIND_REPETITIONS[keys]
    out_file = os.path.join(work, "callgrind", name.replace("/", "_").replace(":", "") + ".out")
    run(["valgrind", "--tool=callgrind", "--quiet", "--instr-atstart=no", "--collect-atstart=no",
         f"--callgrind-out-file={out_file}", bench, f"--callgrind={name}",
         f"--repetitions={repetitions}"])
    with open(out_file) as f:
        for line in f:
            if line.startswith("totals:"):
                return int(line.split()[1]) / repetitions
    sys.exit(f"report.py: no totals in {out_file}")


def measure_instructions(bench, work, cases, jobs):
    os.makedirs(os.path.join(work, "callgrind"), exist_ok=True)
    # The slowest cases first, so that they do not end up alone at the tail.
    ordered = sorted(cases, key=lambda name: -parse_case(name)[2])
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        counts = pool.map(lambda name: count_instructions(bench, work, name), ordered)
        return dict(zip(ordered, counts))


def measure_memory(bench):
    peaks = {}
    for line in run([bench, "--memory"]).splitlines():
        name, value = line.split()
        peaks[name] = int(value.removeprefix("peak_bytes="))
    return peaks


def slope(figure_of, low, high):
    """The exponent of growth between two sizes: 1.0 is linear."""
    return math.log(figure_of(high) / figure_of(low)) / math.log(high / low)


def format_time(microseconds):
    if microseconds >= 10000:
        return f"{microseconds / 1000:,.1f} ms"
    return f"{microseconds:,.1f} µs"


def format_count(count):
    for unit, size in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if count >= size:
            return f"{count / size:.{3 if count < 10 * size else 1}f}{unit}"
    return f"{count:.0f}"


def format_bytes(count):
    for unit, size in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if count >= size:
            return f"{count / size:.1f} {unit}"
    return f"{count} B"


def verdict(passed):
    return "met" if passed else "**missed**"


def case(operation, implementation, keys, entries=0):
    return f"{operation}/{implementation}/keys:{keys}/entries:{entries}"


def time_budget(keys):
    return TIME_BUDGET_SMALL if keys <= 10 else TIME_BUDGET


def describe_difference(calls, other):
    """What @calls makes beyond @other, by name ("+1 flock, -1 rename"), or "none"."""
    difference = {name: calls.get(name, 0) - other.get(name, 0) for name in set(calls) | set(other)}
    return ", ".join(f"{'+' if n > 0 else ''}{n} {name}"
                     for name, n in sorted(difference.items()) if n != 0) or "none"


def make_syscall_table(syscalls, sizes):
    keys = sizes[0]
    same = all(syscalls[case(o, i, keys)] == syscalls[case(o, i, sizes[-1])]
               for o in OPERATIONS for i in ("library", "floor", "checked_floor"))
    lines = [f"System calls of one operation on a file of {keys} keys (strace; "
             f"{'the same' if same else '**not** the same'} at {sizes[-1]:,} keys), of the "
             "library, the floor and the floor that makes the library's checks "
             "(`--floor-checks`, timed below):", "",
             "| operation | library | floor | the library's extra calls | checked floor "
             "| the library's calls beyond the checked floor's |", "|---|--:|--:|---|--:|---|"]
    for operation in OPERATIONS:
        library = syscalls[case(operation, "library", keys)]
        floor = syscalls[case(operation, "floor", keys)]
        checked = syscalls[case(operation, "checked_floor", keys)]
        lines.append(f"| {operation} | {sum(library.values())} | {sum(floor.values())} "
                     f"| {describe_difference(library, floor)} | {sum(checked.values())} "
                     f"| {describe_difference(library, checked)} |")
    return lines


def make_tables(times, checked_times, instructions, peaks, syscalls, sizes, string_sizes):
    lines = [
        "| operation | keys | time library | time floor | ÷ (runs) | instructions library "
        "| instructions floor | ÷ | peak heap library | peak heap floor | ÷ |",
        "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    rows = [(operation, keys) for operation in OPERATIONS for keys in sizes]
    rows += [(STRING_OPERATION, keys) for keys in string_sizes]
    for operation, keys in rows:
        pair = times[f"{operation}/keys:{keys}"]
        cells = [operation, f"{keys:,}", format_time(pair["first_us"]),
                 format_time(pair["second_us"]),
                 f"{pair['ratio']:.2f} ({pair['ratio_low']:.2f}–{pair['ratio_high']:.2f})"]
        for figures, fmt in ((instructions, format_count), (peaks, format_bytes)):
            library = figures[case(operation, "library", keys)]
            floor = figures[case(operation, "floor", keys)]
            cells += [fmt(library), fmt(floor), f"{library / floor:.2f}"]
        lines.append("| " + " | ".join(cells) + " |")

    lines += [""] + make_syscall_table(syscalls, [sizes[0], sizes[-1]])

    lines += ["", "The same operations against the floor that makes the library's checks "
              "(`--floor-checks`, its system calls in the table above), to show what the rest of "
              "the library costs:", "",
              "| operation | " + " | ".join(f"{k:,} keys ÷ (runs)" for k in CHECKED_SIZES) + " |",
              "|---|" + "--:|" * len(CHECKED_SIZES)]
    for operation in OPERATIONS:
        cells = []
        for keys in CHECKED_SIZES:
            pair = checked_times[f"{operation}/keys:{keys}"]
            cells.append(f"{pair['ratio']:.2f} ({pair['ratio_low']:.2f}–{pair['ratio_high']:.2f})")
        lines.append(f"| {operation} | " + " | ".join(cells) + " |")

    lines += ["", "A write that changes nothing (library), against a read of the same file "
              "(library):", "", "| keys | unchanged write | read | ÷ (runs) |", "|--:|--:|--:|--:|"]
    for keys in sizes:
        pair = times[f"unchanged_write_vs_read/keys:{keys}"]
        lines.append(f"| {keys:,} | {format_time(pair['first_us'])} | "
                     f"{format_time(pair['second_us'])} | {pair['ratio']:.2f} "
                     f"({pair['ratio_low']:.2f}–{pair['ratio_high']:.2f}) |")

    lines += ["", f"A write of {CROWDED_KEYS} keys among {CROWDED_ENTRIES:,} other entries, "
              "against the same write in an empty directory:", "",
              "| | time, 10,000 entries | time, 0 entries | ÷ (runs) | instructions, 0 entries "
              "| instructions, 10,000 entries | ÷ |", "|---|--:|--:|--:|--:|--:|--:|"]
    for implementation in ("library", "floor"):
        pair = times[f"crowded_{implementation}/keys:{CROWDED_KEYS}"]
        empty = case("write", implementation, CROWDED_KEYS)
        crowded = case("write", implementation, CROWDED_KEYS, CROWDED_ENTRIES)
        lines.append(f"| {implementation} | {format_time(pair['first_us'])} | "
                     f"{format_time(pair['second_us'])} | {pair['ratio']:.2f} "
                     f"({pair['ratio_low']:.2f}–{pair['ratio_high']:.2f}) | "
                     f"{format_count(instructions[empty])} | {format_count(instructions[crowded])} "
                     f"| {instructions[crowded] / instructions[empty]:.2f} |")

    # The verdicts.
    def worst_time(selected_sizes):
        candidates = [(times[f"{o}/keys:{k}"]["ratio"], o, k) for o, k in rows if k in selected_sizes]
        return max(candidates)
    small_ratio, small_operation, small_keys = worst_time([k for k in sizes if k <= 10])
    large_ratio, large_operation, large_keys = worst_time(
        [k for k in sizes + string_sizes if k > 10])
    unchanged_ratio, unchanged_keys = max(
        (times[f"unchanged_write_vs_read/keys:{k}"]["ratio"], k) for k in sizes)
    worst_operation, worst_keys = max(((o, k) for o in OPERATIONS for k in sizes),
                                      key=lambda c: instructions[case(c[0], "library", c[1])] /
                                      instructions[case(c[0], "floor", c[1])])
    worst = (instructions[case(worst_operation, "library", worst_keys)] /
             instructions[case(worst_operation, "floor", worst_keys)])
    crowded = times[f"crowded_library/keys:{CROWDED_KEYS}"]["ratio"]
    memory = (peaks[case("write", "library", WRITE_MEMORY_KEYS)] /
              peaks[case("write", "floor", WRITE_MEMORY_KEYS)])
    slopes = []
    linear = True
    for operation in OPERATIONS + [STRING_OPERATION]:
        low, high = ((1000, 100000) if operation != STRING_OPERATION
                     else (string_sizes[0], string_sizes[-1]))
        def time_of(side):
            return lambda keys: times[f"{operation}/keys:{keys}"][side]
        def instructions_of(keys):
            return instructions[case(operation, "library", keys)]
        time_library = slope(time_of("first_us"), low, high)
        time_floor = slope(time_of("second_us"), low, high)
        instructions_library = slope(instructions_of, low, high)
        linear &= (time_library <= time_floor + SLOPE_TOLERANCE and
                   abs(instructions_library - 1) <= SLOPE_TOLERANCE)
        slopes.append(f"{operation} {time_library:.2f} (floor {time_floor:.2f}, "
                      f"instructions {instructions_library:.2f})")
    lines += [
        "", "| budget | measured | |", "|---|---|---|",
        f"| wall time of every operation ≤ {TIME_BUDGET_SMALL}× the floor's at 10 keys "
        f"(median of the runs) | worst {small_ratio:.2f}× ({small_operation}) "
        f"| {verdict(small_ratio <= TIME_BUDGET_SMALL)} |",
        f"| wall time of every operation ≤ {TIME_BUDGET}× the floor's from 100 keys up "
        f"| worst {large_ratio:.2f}× ({large_operation}, {large_keys:,} keys) "
        f"| {verdict(large_ratio <= TIME_BUDGET)} |",
        f"| a write that changes nothing ≤ {UNCHANGED_WRITE_BUDGET}× the time of a read of the "
        f"same file | worst {unchanged_ratio:.2f}× ({unchanged_keys:,} keys) "
        f"| {verdict(unchanged_ratio <= UNCHANGED_WRITE_BUDGET)} |",
        f"| every operation ≤ {INSTRUCTIONS_BUDGET}× the floor's instructions at every size "
        f"| worst {worst:.2f}× ({worst_operation}, {worst_keys:,} keys) "
        f"| {verdict(worst <= INSTRUCTIONS_BUDGET)} |",
        f"| a write among {CROWDED_ENTRIES:,} other entries ≤ {CROWDED_DIRECTORY_BUDGET}× the time "
        f"of the same write in an empty directory | {crowded:.2f}× "
        f"| {verdict(crowded <= CROWDED_DIRECTORY_BUDGET)} |",
        f"| peak memory of a write ≤ {WRITE_MEMORY_BUDGET}× the floor's at "
        f"{WRITE_MEMORY_KEYS // 1000}k keys | {memory:.2f}× "
        f"| {verdict(memory <= WRITE_MEMORY_BUDGET)} |",
        "| time linear in the file's size: growth exponent from 1k to 100k keys (10k to 100k "
        f"strings read in one call) no steeper than the floor's (+{SLOPE_TOLERANCE}), "
        f"instructions per key flat (1 ± {SLOPE_TOLERANCE}) "
        f"| {'; '.join(slopes)} | {verdict(linear)} |",
    ]
    return "\n".join(lines) + "\n"


README_BEGIN = "<!-- bench/run.sh writes from here -->"
README_END = "<!-- to here -->"


def update_readme(path, table):
    with open(path) as f:
        text = f.read()
    begin, end = text.find(README_BEGIN), text.find(README_END)
    if begin < 0 or end < begin:
        sys.exit(f"report.py: {path} has no block {README_BEGIN} ... {README_END}")
    text = text[:begin + len(README_BEGIN)] + "\n" + table + text[end:]
    with open(path, "w") as f:
        f.write(text)


def describe_machine():
    """The date, the machine and the conditions of the run, for the line above the tables."""
    model = "an unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    glib = run(["pkg-config", "--modversion", "glib-2.0"]).strip()
    load = os.getloadavg()[0]
    kernel = os.uname().release
    day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    return (f"Measured on {day} by `bench/run.sh` on {model} ({os.cpu_count()} CPUs, load average "
            f"{load:.1f} at the end), Linux {kernel}, GLib {glib}, files on tmpfs. Time is wall time per operation, library and floor "
            "taking turns in every iteration of one process; each figure is the median over "
            "the runs, and ÷ the median of the runs' ratios (lowest–highest run in brackets). "
            "Instructions are counted by callgrind; peak heap is the most heap, in bytes "
            "malloc set aside, that one operation held above what was live before it.")


def draw_plot(times, sizes, work, png):
    colours = ["#1b6ac9", "#d1495b", "#2e933c", "#8c564b", "#e08e0b", "#6f42c1", "#00a3a3",
               "#7f7f7f", "#bcbd22"]
    plots = []
    for index, operation in enumerate(OPERATIONS):
        for implementation, dash, side in (("library", 1, "first_us"), ("floor", 2, "second_us")):
            data = os.path.join(work, f"plot-{operation}-{implementation}.dat")
            with open(data, "w") as f:
                for keys in sizes:
                    f.write(f"{keys} {times[f'{operation}/keys:{keys}'][side]}\n")
            plots.append(f"'{data}' using 1:2 with linespoints dashtype {dash} pointtype "
                         f"{7 if dash == 1 else 6} pointsize 0.8 linewidth 2 "
                         f"linecolor rgb '{colours[index]}' "
                         f"title '{operation.replace('_', ' ')}, {implementation}'")
    script = "\n".join([
        "set terminal pngcairo size 760,520 font 'sans,9'",
        f"set output '{png}'",
        "set title 'Time per operation on tmpfs: library (solid) and bare GLib + libc (dashed)'",
        "set logscale xy",
        "set xlabel 'keys in the file'",
        "set ylabel 'wall time per operation (µs)'",
        "set format x '%.0s%c'",
        "set format y '10^{%L}'",
        "set grid xtics ytics",
        "set key top left box opaque",
        "plot " + ", \\\n  ".join(plots),
    ])
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="the bench_parameter_file program")
    parser.add_argument("--results", required=True, help="where plot.png goes")
    parser.add_argument("--readme", help="a file whose bench block receives the tables")
    parser.add_argument("--work", required=True, help="scratch directory for raw figures")
    parser.add_argument("--jobs", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)),
                        help="callgrind runs at once")
    parser.add_argument("--repetitions", type=int, default=7,
                        help="timed runs per pair (the median counts)")
    parser.add_argument("--min-time", default="0.1", help="seconds per timed run")
    parser.add_argument("--quick", action="store_true",
                        help="every mode once, as briefly as it goes: checks that the script "
                             "works; its figures mean nothing")
    args = parser.parse_args()
    if args.quick:
        args.repetitions, args.min_time = 1, "0.001"
        CALLGRIND_REPETITIONS.update((keys, 1) for keys in CALLGRIND_REPETITIONS)
    os.makedirs(args.results, exist_ok=True)
    os.makedirs(args.work, exist_ok=True)

    cases = run([args.bench, "--list-cases"]).split()
    sizes = sorted({parse_case(name)[2] for name in cases
                    if parse_case(name)[3] == 0 and parse_case(name)[0] != STRING_OPERATION})
    string_sizes = sorted({parse_case(name)[2] for name in cases
                           if parse_case(name)[0] == STRING_OPERATION})
    print("Checking that library and floor do the same work ...", flush=True)
    if subprocess.run([args.bench, "--verify"], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("report.py: library and floor differ; see bench_parameter_file --verify")
    print("Timing side by side (Google Benchmark) ...", flush=True)
    times = measure_time(args.bench, args.work, args.repetitions, args.min_time)
    print("Timing against a floor that makes the library's checks ...", flush=True)
    sizes_pattern = "|".join(str(k) for k in CHECKED_SIZES)
    checked_times = measure_time(args.bench, args.work, args.repetitions, args.min_time,
                                 ["--floor-checks",
                                  f"--benchmark_filter=^({'|'.join(OPERATIONS)})/keys:"
                                  f"({sizes_pattern})/"],
                                 name="time-floor-checks")
    print(f"Counting instructions (callgrind, {len(cases)} cases) ...", flush=True)
    instructions = measure_instructions(args.bench, args.work, cases, args.jobs)
    print("Measuring peak heap ...", flush=True)
    peaks = measure_memory(args.bench)
    print("Counting system calls (strace) ...", flush=True)
    syscalls = {**measure_syscalls(args.bench, args.work, sizes[0]),
                **measure_syscalls(args.bench, args.work, sizes[-1])}

    with open(os.path.join(args.work, "figures.json"), "w") as f:
        json.dump({"time_us": times, "time_us_floor_checks": checked_times,
                   "instructions": instructions, "peak_bytes": peaks,
                   "syscalls": syscalls}, f, indent=1, sort_keys=True)
    table = describe_machine() + "\n\n" + make_tables(times, checked_times, instructions, peaks,
                                                       syscalls, sizes, string_sizes)
    with open(os.path.join(args.work, "table.md"), "w") as f:
        f.write(table)
    plot = os.path.join(args.results, "plot.png")
    draw_plot(times, sizes, args.work, plot)
    print()
    print(table)
    print(f"Written: {plot}")
    if args.readme:
        update_readme(args.readme, table)
        print(f"Updated: {args.readme}")


if __name__ == "__main__":
    main()
