#!/usr/bin/env python3
"""Runs bench_parameter_file in all its modes and reports the library against the floor.

Prints the library / floor table (time, instructions, peak heap per operation and size), the
write among 10,000 other directory entries against the same write in an empty directory, and the
budgets; draws the time plot to RESULTS/plot.png (gnuplot) and, with --readme, puts the tables
into that file between its two bench markers. Raw figures and the tables go to WORK.
bench/run.sh builds the program and calls this.
"""

import argparse
import concurrent.futures
import json
import math
import os
import re
import subprocess
import sys

OPERATIONS = ["read", "list", "write", "remove_key", "remove_group", "keys", "show", "batch"]
CROWDED_KEYS = 100
CROWDED_ENTRIES = 10000

# Budgets the library is held to, against the floor measured in the same run.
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


def measure_time(bench, work, repetitions, min_time):
    out = os.path.join(work, "time.json")
    log_path = os.path.join(work, "time.log")
    with open(log_path, "w") as log:
        timed = subprocess.run([bench, f"--benchmark_repetitions={repetitions}",
                                f"--benchmark_min_time={min_time}",
                                # Library and floor runs take turns, so that a busy spell of the
                                # machine does not fall on one side only.
                                "--benchmark_enable_random_interleaving=true",
                                f"--benchmark_out={out}", "--benchmark_out_format=json"],
                               stdout=log, stderr=subprocess.STDOUT)
    if timed.returncode != 0:
        sys.exit(f"report.py: the timed run failed; see {log_path}")
    with open(out) as f:
        runs = json.load(f)["benchmarks"]
    # Process CPU time, which includes the kernel's share (rename, directory reads): less shaken
    # by other work on the machine than the wall clock, and on tmpfs nothing waits for a disk.
    # Other work can only add to a run's time, so the least disturbed run is the best estimate.
    failed = sorted({r["run_name"] for r in runs if r.get("error_occurred")})
    if failed:
        sys.exit(f"report.py: failed in the timed run: {', '.join(failed)}; see {log_path}")
    fastest = {}
    for r in runs:
        if r["run_type"] == "iteration":
            fastest[r["run_name"]] = min(r["cpu_time"], fastest.get(r["run_name"], math.inf))
    return fastest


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


def ratio(figures, operation, keys, entries=0):
    library = figures[f"{operation}/library/keys:{keys}/entries:{entries}"]
    floor = figures[f"{operation}/floor/keys:{keys}/entries:{entries}"]
    return library / floor


def slope(figures, name_of, low=1000, high=100000):
    """The exponent of growth between two sizes: 1.0 is linear."""
    return math.log(figures[name_of(high)] / figures[name_of(low)]) / math.log(high / low)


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


def make_tables(times, instructions, peaks, sizes):
    lines = [
        "| operation | keys | time library | time floor | ÷ | instructions library "
        "| instructions floor | ÷ | peak heap library | peak heap floor | ÷ |",
        "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    for operation in OPERATIONS:
        for keys in sizes:
            cells = [operation, f"{keys:,}"]
            for figures, fmt in ((times, format_time), (instructions, format_count),
                                 (peaks, format_bytes)):
                library = figures[f"{operation}/library/keys:{keys}/entries:0"]
                floor = figures[f"{operation}/floor/keys:{keys}/entries:0"]
                cells += [fmt(library), fmt(floor), f"{library / floor:.2f}"]
            lines.append("| " + " | ".join(cells) + " |")

    lines += ["", f"A write of {CROWDED_KEYS} keys in an empty directory and among "
              f"{CROWDED_ENTRIES:,} other entries:", "",
              "| | time, 0 entries | time, 10,000 entries | ÷ | instructions, 0 entries "
              "| instructions, 10,000 entries | ÷ |", "|---|--:|--:|--:|--:|--:|--:|"]
    for implementation in ("library", "floor"):
        empty = f"write/{implementation}/keys:{CROWDED_KEYS}/entries:0"
        crowded = f"write/{implementation}/keys:{CROWDED_KEYS}/entries:{CROWDED_ENTRIES}"
        lines.append(f"| {implementation} | {format_time(times[empty])} | "
                     f"{format_time(times[crowded])} | {times[crowded] / times[empty]:.2f} | "
                     f"{format_count(instructions[empty])} | {format_count(instructions[crowded])} "
                     f"| {instructions[crowded] / instructions[empty]:.2f} |")

    worst_operation, worst_keys = max(((o, k) for o in OPERATIONS for k in sizes),
                                      key=lambda case: ratio(instructions, *case))
    worst = ratio(instructions, worst_operation, worst_keys)
    crowded = (times[f"write/library/keys:{CROWDED_KEYS}/entries:{CROWDED_ENTRIES}"] /
               times[f"write/library/keys:{CROWDED_KEYS}/entries:0"])
    memory = ratio(peaks, "write", WRITE_MEMORY_KEYS)
    slopes = []
    linear = True
    for operation in OPERATIONS:
        def name_of(implementation):
            return lambda keys: f"{operation}/{implementation}/keys:{keys}/entries:0"
        time_library, time_floor = slope(times, name_of("library")), slope(times, name_of("floor"))
        instructions_library = slope(instructions, name_of("library"))
        linear &= (time_library <= time_floor + SLOPE_TOLERANCE and
                   abs(instructions_library - 1) <= SLOPE_TOLERANCE)
        slopes.append(f"{operation} {time_library:.2f} (floor {time_floor:.2f}, "
                      f"instructions {instructions_library:.2f})")
    lines += [
        "", "| budget | measured | |", "|---|---|---|",
        f"| every operation ≤ {INSTRUCTIONS_BUDGET}× the floor's instructions at every size "
        f"| worst {worst:.2f}× ({worst_operation}, {worst_keys:,} keys) "
        f"| {verdict(worst <= INSTRUCTIONS_BUDGET)} |",
        f"| a write among {CROWDED_ENTRIES:,} other entries ≤ {CROWDED_DIRECTORY_BUDGET}× the time "
        f"of the same write in an empty directory | {crowded:.2f}× "
        f"| {verdict(crowded <= CROWDED_DIRECTORY_BUDGET)} |",
        f"| peak memory of a write ≤ {WRITE_MEMORY_BUDGET}× the floor's at "
        f"{WRITE_MEMORY_KEYS // 1000}k keys | {memory:.2f}× "
        f"| {verdict(memory <= WRITE_MEMORY_BUDGET)} |",
        "| time linear in the file's size: growth exponent from 1k to 100k keys no steeper than "
        f"the floor's (+{SLOPE_TOLERANCE}), instructions per key flat (1 ± {SLOPE_TOLERANCE}) "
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
    model = "an unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    glib = run(["pkg-config", "--modversion", "glib-2.0"]).strip()
    return (f"Measured on {model} ({os.cpu_count()} CPUs), GLib {glib}, files on tmpfs. "
            "Time is process CPU time (the kernel's share included), the fastest of the runs; "
            "instructions are counted by callgrind; peak heap is the most heap, in bytes "
            "malloc set aside, that one operation held above what was live before it.")


def draw_plot(times, sizes, work, png):
    colours = ["#1b6ac9", "#d1495b", "#2e933c", "#e08e0b", "#6f42c1", "#00a3a3", "#8c564b",
               "#7f7f7f"]
    plots = []
    for index, operation in enumerate(OPERATIONS):
        for implementation, dash in (("library", 1), ("floor", 2)):
            data = os.path.join(work, f"plot-{operation}-{implementation}.dat")
            with open(data, "w") as f:
                for keys in sizes:
                    f.write(f"{keys} {times[f'{operation}/{implementation}/keys:{keys}/entries:0']}\n")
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
        "set ylabel 'CPU time per operation (µs)'",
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
    parser.add_argument("--repetitions", type=int, default=7, help="timed runs per case (the fastest counts)")
    parser.add_argument("--min-time", default="0.1", help="seconds per timed run")
    args = parser.parse_args()
    os.makedirs(args.results, exist_ok=True)
    os.makedirs(args.work, exist_ok=True)

    cases = run([args.bench, "--list-cases"]).split()
    sizes = sorted({parse_case(name)[2] for name in cases if parse_case(name)[3] == 0})
    print("Checking that library and floor do the same work ...", flush=True)
    if subprocess.run([args.bench, "--verify"], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("report.py: library and floor differ; see bench_parameter_file --verify")
    print("Timing (Google Benchmark) ...", flush=True)
    times = measure_time(args.bench, args.work, args.repetitions, args.min_time)
    print(f"Counting instructions (callgrind, {len(cases)} cases) ...", flush=True)
    instructions = measure_instructions(args.bench, args.work, cases, args.jobs)
    print("Measuring peak heap ...", flush=True)
    peaks = measure_memory(args.bench)

    with open(os.path.join(args.work, "figures.json"), "w") as f:
        json.dump({"time_us": times, "instructions": instructions, "peak_bytes": peaks}, f,
                  indent=1, sort_keys=True)
    table = describe_machine() + "\n\n" + make_tables(times, instructions, peaks, sizes)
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
