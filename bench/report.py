#!/usr/bin/env python3
"""Runs bench_parameter_file in all its modes and reports the library against the floor.

Records the system calls of every operation of the library and of the checked floor (strace) and
fails when they differ; prints them in order, each with its purpose, and the library / floor
table (wall time side by side against the plain and the checked floor, on tmpfs and on disk,
instructions, peak heap per operation and size), the writers' lock alone, the write that changes
nothing against a read, the write among 10,000 other directory entries against the same write in
an empty directory, and every budget with its figure and whether it holds; draws the time plot to
RESULTS/plot.png (gnuplot) and, with --readme, puts the call lists and the tables into that file
between its bench markers. Raw figures and the tables go to WORK. A full run exits non-zero when a
budget fails; --quick prints the budgets without judging them. bench/run.sh builds the program and
calls this.
"""

import argparse
import concurrent.futures
import datetime
import difflib
import json
import math
import os
import re
import statistics
import subprocess
import sys

from readme_blocks import update_readme

OPERATIONS = ["read", "list", "keys", "show", "write", "write_unchanged", "write_missing",
              "write_mode", "remove_key", "remove_group", "batch"]
STRING_OPERATION = "read_strings"
CROWDED_KEYS = 100
CROWDED_ENTRIES = 10000
# Timed on disk too, library against the checked floor and against the plain floor.
DISK_SIZES = [10, 100]
LOCK_SIZES = [10, 100]

# The operations by kind, for the budgets that hold for one kind.
READS = ["read", "list", "keys", "show", STRING_OPERATION]
CHANGES_OF_EXISTING_KEYS = ["write", "write_unchanged", "write_mode", "batch"]
OTHER_CHANGES = ["write_missing", "remove_key", "remove_group"]  # placement of comments, creation
CHANGES_OF_AN_EXISTING_FILE = ["write", "write_mode", "remove_key", "remove_group", "batch"]
# The operations whose system calls README lists, with what they are.
LISTED_OPERATIONS = [("read", "A read"), ("write", "A change of an existing file"),
                     ("write_missing", "A change of a missing file"),
                     ("write_unchanged", "A change that changes nothing"),
                     ("write_mode", "A change of the permissions alone"),
                     ("keys", "A key listing")]

# Budgets the library is held to. Times are wall times, library and floor timed side by side in
# one process; a verdict takes the median over the runs of the ratio of the two. The checked floor
# makes the library's system calls, so against it what is judged is everything beyond them.
CHECKED_TIME_BUDGET_SMALL = 1.02  # every operation at 10 keys, tmpfs and disk
CHECKED_TIME_BUDGET = 1.01        # from 100 keys up
INSTRUCTIONS_BUDGET = 1.05        # reads and changes of existing keys, against the plain floor
READ_CALLS_BUDGET = 6             # a read of a path without links
CHANGE_CALLS_BUDGET = 24          # a change of an existing file
UNCHANGED_CALLS_BUDGET = 10       # a change that changes nothing, its two syncs included
LOCK_BUDGET_US = 6.0              # the writers' lock alone, per change on tmpfs
DISK_BUDGET = 1.10                # a change on disk against a bare durable replace
UNCHANGED_WRITE_BUDGET = 1.2      # a write that changes nothing, against a read of the same file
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
    operation (µs), of the ratio of the two and of their difference, with the ratio's lowest and
    highest run. @extra goes to the program as it is."""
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
            "difference_us": statistics.median(first - second for first, second, _ in samples),
            "runs": len(samples),
        }
    return pairs


# The calls that malloc makes when it pleases; left out of the lists.
MEMORY_CALLS = {"brk", "mmap", "munmap", "mremap", "madvise"}
STRACE_LINE = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\)\s+= (.+)$")
OPENING_CALLS = {"open", "openat", "openat2"}
# Calls whose data and sizes say nothing of the protocol: only the descriptor is kept.
DATA_CALLS = {"read", "write", "pwrite64", "pread64"}


def split_arguments(text):
    """strace's argument list, split at its top-level commas."""
    arguments, depth, quoted, start, index = [], 0, False, 0, 0
    while index < len(text):
        char = text[index]
        if quoted:
            if char == "\\":
                index += 1
            elif char == '"':
                quoted = False
        elif char == '"':
            quoted = True
        elif char in "{[":
            depth += 1
        elif char in "}]":
            depth -= 1
        elif char == "," and depth == 0:
            arguments.append(text[start:index].strip())
            start = index + 1
        index += 1
    if text.strip():
        arguments.append(text[start:].strip())
    return arguments


def name_of_path(path, labels):
    """A path argument by its role: the benchmark's directory, the file's name, the lock, the
    temporary file, a descriptor's /proc link."""
    proc = re.fullmatch(r"/proc/self/fd/(\d+)", path)
    if proc:
        return "/proc/self/fd/" + labels.get(proc.group(1), "?")
    if ".mirelo-tmp." in path:
        return "TEMP"
    if path.endswith(".mirelo-lock"):
        return "LOCK"
    if path == "settings.conf":
        return "NAME"
    if path.startswith("/"):
        return "DIR"
    return json.dumps(path)


def label_for(call, arguments):
    text = " ".join(arguments)
    if "O_TMPFILE" in text:
        return "lock"
    if "O_PATH" in text:
        return "pin"
    if "TEMP" in text:
        return "temp"
    if "/proc/self/fd/" in text:
        return "file"
    if "DIR" in text or "O_DIRECTORY" in text:
        return "dir"
    return "fd"


def normalise_run(lines):
    """One run's calls as (call, error): descriptors by their role (dir, pin, file, lock, temp),
    paths by theirs, outputs, data and sizes left out."""
    calls, labels = [], {}
    for line in lines:
        match = STRACE_LINE.match(line)
        if not match or match.group(1) in MEMORY_CALLS:
            continue
        call, raw, result = match.groups()
        arguments = []
        for argument in split_arguments(raw):
            if argument.startswith('"'):
                arguments.append(name_of_path(argument[1:argument.rindex('"')], labels))
            elif argument.isdigit() and argument in labels:
                arguments.append(labels[argument])
            elif argument.startswith("{st_") or argument.startswith("0x"):
                continue  # an output
            elif argument.startswith("{flags="):
                arguments.append(argument)
            else:
                arguments.append(argument)
        if call == "openat2":
            arguments = arguments[:3]
        if call in DATA_CALLS:
            arguments = arguments[:1]
        if call == "getrandom":
            arguments = []
        if call == "newfstatat" and len(arguments) == 3 and arguments[1:] == ['""', "AT_EMPTY_PATH"]:
            call, arguments = "fstat", arguments[:1]
        error = None
        if result.startswith("-1"):
            error = result.split()[1]
        elif call in OPENING_CALLS:
            label = label_for(call, arguments)
            taken = set(labels.values())
            unique, n = label, 2
            while unique in taken:
                unique, n = f"{label}{n}", n + 1
            labels[result.split()[0]] = unique
            arguments.append(f"→ {unique}")
        if call == "close" and raw.strip() in labels:
            del labels[raw.strip()]
        calls.append((f"{call}({', '.join(a for a in arguments if not a.startswith('→'))})"
                      + "".join(f" {a}" for a in arguments if a.startswith("→")), error))
    return calls


def trace_calls(bench, work, name, repetitions=5, extra=()):
    """The system calls of one run of the case, in order (the usual run of @repetitions), and
    the purposes the checked floor noted for them: strace sees the whole process, and the program
    frames each run by two access() calls of marker paths. @extra goes to the program as it is."""
    out_file = os.path.join(work, "strace", name.replace("/", "_").replace(":", "") +
                            "".join(extra).replace("-", "_") + ".txt")
    printed = run(["strace", "-f", "-qq", "-o", out_file, bench, *extra, f"--syscalls={name}",
                   f"--repetitions={repetitions}"])
    purposes = [line.removeprefix("purpose: ") for line in printed.splitlines()
                if line.startswith("purpose: ")]
    runs, current = [], None
    with open(out_file) as f:
        for line in f:
            if "vexlo-bench-syscalls-start" in line:
                current = []
            elif "vexlo-bench-syscalls-end" in line:
                runs.append(tuple(normalise_run(current)))
                current = None
            elif current is not None:
                current.append(line)
    if len(runs) != repetitions:
        sys.exit(f"report.py: {name} did not run {repetitions} times; see {out_file}")
    return list(statistics.mode(runs)), purposes


def measure_syscalls(bench, work, keys):
    """Per case: the ordered system calls of the library, of the floor and (as "checked_floor")
    of the floor that makes the library's calls, with the purposes that one noted."""
    os.makedirs(os.path.join(work, "strace"), exist_ok=True)
    calls, purposes = {}, {}
    for operation in OPERATIONS:
        for implementation in ("library", "floor"):
            name = case(operation, implementation, keys)
            calls[name], _ = trace_calls(bench, work, name)
        checked = case(operation, "checked_floor", keys)
        calls[checked], purposes[checked] = trace_calls(
            bench, work, case(operation, "floor", keys), extra=["--floor-checks"])
    return calls, purposes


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
    return "holds" if passed else "**fails**"


def case(operation, implementation, keys, entries=0):
    return f"{operation}/{implementation}/keys:{keys}/entries:{entries}"


def render_call(call):
    text, error = call
    return f"`{text}`" + (f" → {error}" if error else "")


def compare_calls(calls, purposes, sizes):
    """The library's calls against the checked floor's, per operation and size: the lines that
    tell each difference (empty when they agree), and whether the floor noted one purpose per
    call."""
    problems = []
    for keys in sizes:
        for operation in OPERATIONS:
            library = calls[case(operation, "library", keys)]
            checked = calls[case(operation, "checked_floor", keys)]
            noted = purposes[case(operation, "checked_floor", keys)]
            if len(noted) != len(checked):
                problems.append(f"{operation}, {keys:,} keys: the checked floor noted "
                                f"{len(noted)} purposes for its {len(checked)} calls")
            if library != checked:
                problems.append(f"{operation}, {keys:,} keys: the library's calls differ from "
                                "the checked floor's:")
                problems += ["    " + line for line in difflib.unified_diff(
                    [render_call(c) for c in checked], [render_call(c) for c in library],
                    "checked floor", "library", lineterm="", n=2)]
    return problems


def make_call_lists(calls, purposes, keys):
    """README's lists: for each listed operation the library's calls, in order, each with the
    purpose the checked floor, which makes the same calls, gives it."""
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [f"Recorded on {when} by `bench/run.sh` on Linux {os.uname().release} "
             f"(strace of one operation on a file of {keys} keys; "
             "descriptors named by what they hold, DIR the file's directory, NAME its name, LOCK "
             "and TEMP the lock's and the temporary file's names; memory calls left out). The "
             "checked floor makes exactly these calls, and the report fails when the library's "
             "differ from them.", ""]
    for operation, title in LISTED_OPERATIONS:
        library = calls[case(operation, "library", keys)]
        alike = [o for o in OPERATIONS if o != operation and o not in dict(LISTED_OPERATIONS)
                 and calls[case(o, "library", keys)] == library]
        also = (f"; {', '.join(f'`{o}`' for o in alike)} "
                f"make{'s' if len(alike) == 1 else ''} the same calls" if alike else "")
        lines += [f"**{title}** (`{operation}`{also}): {len(library)} calls.", ""]
        noted = purposes[case(operation, "checked_floor", keys)]
        for index, call in enumerate(library):
            purpose = noted[index] if index < len(noted) else "(no purpose: the floor differs)"
            lines.append(f"{index + 1}. {render_call(call)}: {purpose}")
        lines.append("")
    return "\n".join(lines)


def ratio_cell(pair):
    return f"{pair['ratio']:.2f} ({pair['ratio_low']:.2f}–{pair['ratio_high']:.2f})"


def make_tables(times, checked_times, disk_times, disk_plain_times, instructions, peaks, calls,
                sizes, string_sizes):
    """The tables and the budgets' verdicts: (Markdown text, names of the budgets that fail)."""
    lines = [
        "| operation | keys | time library | time floor | ÷ (runs) | ÷ checked floor (runs) "
        "| instructions library | instructions floor | ÷ | peak heap library | peak heap floor "
        "| ÷ |",
        "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    rows = [(operation, keys) for operation in OPERATIONS for keys in sizes]
    rows += [(STRING_OPERATION, keys) for keys in string_sizes]
    for operation, keys in rows:
        pair = times[f"{operation}/keys:{keys}"]
        cells = [operation, f"{keys:,}", format_time(pair["first_us"]),
                 format_time(pair["second_us"]), ratio_cell(pair),
                 ratio_cell(checked_times[f"{operation}/keys:{keys}"])]
        for figures, fmt in ((instructions, format_count), (peaks, format_bytes)):
            library = figures[case(operation, "library", keys)]
            floor = figures[case(operation, "floor", keys)]
            cells += [fmt(library), fmt(floor), f"{library / floor:.2f}"]
        lines.append("| " + " | ".join(cells) + " |")

    lines += ["", f"System calls of one operation (strace, {sizes[0]} keys; the same at "
              f"{sizes[-1]:,} keys), of the library, the plain floor and the checked floor:", "",
              "| operation | library | plain floor | checked floor |", "|---|--:|--:|--:|"]
    for operation in OPERATIONS:
        lines.append(f"| {operation} | {len(calls[case(operation, 'library', sizes[0])])} "
                     f"| {len(calls[case(operation, 'floor', sizes[0])])} "
                     f"| {len(calls[case(operation, 'checked_floor', sizes[0])])} |")

    lines += ["", "On disk (ext4), the library against the checked floor and against the plain "
              "floor, whose change is a bare durable replace:", "",
              "| operation | keys | time library | time checked floor | ÷ (runs) "
              "| time plain floor | ÷ (runs) |", "|---|--:|--:|--:|--:|--:|--:|"]
    for operation in OPERATIONS:
        for keys in DISK_SIZES:
            checked = disk_times[f"{operation}/keys:{keys}"]
            plain = disk_plain_times.get(f"{operation}/keys:{keys}")
            lines.append(f"| {operation} | {keys:,} | {format_time(checked['first_us'])} "
                         f"| {format_time(checked['second_us'])} | {ratio_cell(checked)} "
                         + (f"| {format_time(plain['second_us'])} | {ratio_cell(plain)} |"
                            if plain else "| | |"))

    lines += ["", "The writers' lock alone: the checked floor's write against the same write "
              "without the lock, on tmpfs:", "",
              "| keys | with the lock | without | the lock (median of the runs' differences) |",
              "|--:|--:|--:|--:|"]
    for keys in LOCK_SIZES:
        pair = checked_times[f"lock/keys:{keys}"]
        lines.append(f"| {keys:,} | {format_time(pair['first_us'])} "
                     f"| {format_time(pair['second_us'])} | {format_time(pair['difference_us'])} |")

    lines += ["", "A write that changes nothing (library), against a read of the same file "
              "(library):", "", "| keys | unchanged write | read | ÷ (runs) |", "|--:|--:|--:|--:|"]
    for keys in sizes:
        pair = times[f"unchanged_write_vs_read/keys:{keys}"]
        lines.append(f"| {keys:,} | {format_time(pair['first_us'])} | "
                     f"{format_time(pair['second_us'])} | {ratio_cell(pair)} |")

    lines += ["", f"A write of {CROWDED_KEYS} keys among {CROWDED_ENTRIES:,} other entries, "
              "against the same write in an empty directory:", "",
              "| | time, 10,000 entries | time, 0 entries | ÷ (runs) | instructions, 0 entries "
              "| instructions, 10,000 entries | ÷ |", "|---|--:|--:|--:|--:|--:|--:|"]
    for implementation in ("library", "floor"):
        pair = times[f"crowded_{implementation}/keys:{CROWDED_KEYS}"]
        empty = case("write", implementation, CROWDED_KEYS)
        crowded = case("write", implementation, CROWDED_KEYS, CROWDED_ENTRIES)
        lines.append(f"| {implementation} | {format_time(pair['first_us'])} | "
                     f"{format_time(pair['second_us'])} | {ratio_cell(pair)} | "
                     f"{format_count(instructions[empty])} | {format_count(instructions[crowded])} "
                     f"| {instructions[crowded] / instructions[empty]:.2f} |")

    budgets = make_budgets(times, checked_times, disk_times, disk_plain_times, instructions, peaks,
                           calls, rows, sizes, string_sizes)
    lines += ["", "| budget | measured | |", "|---|---|---|"]
    lines += [f"| {name} | {measured} | {verdict(holds)} |" for name, measured, holds in budgets]
    return "\n".join(lines) + "\n", [name for name, _, holds in budgets if not holds]


def worst(candidates):
    """The highest (figure, description) of a list, or (0, "none")."""
    return max(candidates, default=(0.0, "none"))


def make_budgets(times, checked_times, disk_times, disk_plain_times, instructions, peaks, calls,
                 rows, sizes, string_sizes):
    """Each budget as (what it says, what was measured, whether it holds)."""
    budgets = []

    def time_budget(limit, selected, label):
        figure, where = worst(selected)
        budgets.append((label, f"worst {figure:.2f}× ({where})", figure <= limit))

    small = [(checked_times[f"{o}/keys:{k}"]["ratio"], f"{o}, tmpfs") for o, k in rows if k <= 10]
    small += [(disk_times[f"{o}/keys:{k}"]["ratio"], f"{o}, disk") for o in OPERATIONS
              for k in DISK_SIZES if k <= 10]
    large = [(checked_times[f"{o}/keys:{k}"]["ratio"], f"{o}, {k:,} keys, tmpfs")
             for o, k in rows if k > 10]
    large += [(disk_times[f"{o}/keys:{k}"]["ratio"], f"{o}, {k:,} keys, disk")
              for o in OPERATIONS for k in DISK_SIZES if k > 10]
    time_budget(CHECKED_TIME_BUDGET_SMALL, small,
                f"every operation ≤ {CHECKED_TIME_BUDGET_SMALL}× the checked floor's time at 10 "
                "keys, tmpfs and disk")
    time_budget(CHECKED_TIME_BUDGET, large,
                f"every operation ≤ {CHECKED_TIME_BUDGET}× the checked floor's time from 100 keys "
                "up, tmpfs and disk")

    def instruction_ratio(operation, keys):
        return (instructions[case(operation, "library", keys)] /
                instructions[case(operation, "floor", keys)])
    judged = [(instruction_ratio(o, k), f"{o}, {k:,} keys") for o, k in rows
              if o in READS or o in CHANGES_OF_EXISTING_KEYS]
    figure, where = worst(judged)
    others = "; ".join(f"{o} {max(instruction_ratio(o, k) for k in sizes):.2f}×"
                       for o in OTHER_CHANGES)
    budgets.append((f"reads and changes of existing keys ≤ {INSTRUCTIONS_BUDGET}× the plain "
                    "floor's instructions at every size (the other changes, with their placement "
                    "of comments or their new file, beside: worst over the sizes)",
                    f"worst {figure:.2f}× ({where}); beside: {others}",
                    figure <= INSTRUCTIONS_BUDGET))

    def call_count(operation):
        return len(calls[case(operation, "library", sizes[0])])
    for label, selected, limit in (
            ("a read of a path without links", [o for o in READS if o != STRING_OPERATION],
             READ_CALLS_BUDGET),
            ("a change of an existing file", CHANGES_OF_AN_EXISTING_FILE, CHANGE_CALLS_BUDGET),
            ("a change that changes nothing, its two syncs included", ["write_unchanged"],
             UNCHANGED_CALLS_BUDGET)):
        most = max(selected, key=call_count)
        budgets.append((f"{label}: ≤ {limit} system calls", f"{call_count(most)} ({most})",
                        call_count(most) <= limit))

    lock = max((checked_times[f"lock/keys:{k}"]["difference_us"], k) for k in LOCK_SIZES)
    budgets.append((f"the writers' lock alone ≤ {LOCK_BUDGET_US:g} µs per change on tmpfs",
                    f"worst {lock[0]:.1f} µs ({lock[1]:,} keys)", lock[0] <= LOCK_BUDGET_US))
    disk = worst((disk_plain_times[f"write/keys:{k}"]["ratio"], f"{k:,} keys") for k in DISK_SIZES)
    budgets.append((f"a change on disk ≤ {DISK_BUDGET}× a bare durable replace (the plain "
                    "floor's write)", f"worst {disk[0]:.2f}× ({disk[1]})", disk[0] <= DISK_BUDGET))

    unchanged = worst((times[f"unchanged_write_vs_read/keys:{k}"]["ratio"], f"{k:,} keys")
                      for k in sizes)
    budgets.append((f"a write that changes nothing ≤ {UNCHANGED_WRITE_BUDGET}× the time of a read "
                    "of the same file", f"worst {unchanged[0]:.2f}× ({unchanged[1]})",
                    unchanged[0] <= UNCHANGED_WRITE_BUDGET))
    crowded = times[f"crowded_library/keys:{CROWDED_KEYS}"]["ratio"]
    budgets.append((f"a write among {CROWDED_ENTRIES:,} other entries ≤ "
                    f"{CROWDED_DIRECTORY_BUDGET}× the time of the same write in an empty directory",
                    f"{crowded:.2f}×", crowded <= CROWDED_DIRECTORY_BUDGET))
    memory = (peaks[case("write", "library", WRITE_MEMORY_KEYS)] /
              peaks[case("write", "floor", WRITE_MEMORY_KEYS)])
    budgets.append((f"peak memory of a write ≤ {WRITE_MEMORY_BUDGET}× the floor's at "
                    f"{WRITE_MEMORY_KEYS // 1000}k keys", f"{memory:.2f}×",
                    memory <= WRITE_MEMORY_BUDGET))
    slopes = []
    linear = True
    # A change of a missing file makes the same small file whatever the size of the one removed.
    for operation in [o for o in OPERATIONS if o != "write_missing"] + [STRING_OPERATION]:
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
    budgets.append(("time linear in the file's size: growth exponent from 1k to 100k keys (10k "
                    f"to 100k strings read in one call) no steeper than the floor's "
                    f"(+{SLOPE_TOLERANCE}), instructions per key flat (1 ± {SLOPE_TOLERANCE})",
                    "; ".join(slopes), linear))
    return budgets


README_BEGIN = "<!-- bench/run.sh writes from here -->"
README_CALLS_BEGIN = "<!-- bench/run.sh writes the system calls from here -->"
def describe_machine(quick, disk):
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
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    disk_kind = run(["stat", "-f", "-c", "%T", disk]).strip()
    return (("**`--quick`: one brief run of each mode, to check that the script works; these "
             "figures mean nothing.** " if quick else "") +
            f"Measured on {when} by `bench/run.sh` on {model} ({os.cpu_count()} CPUs, load average "
            f"{load:.1f} at the end), Linux {kernel}, GLib {glib}, files on tmpfs and, where said, "
            f"on disk ({disk_kind}). Time is wall time per operation, library and floor "
            "taking turns in every iteration of one process; each figure is the median over "
            "the runs, and ÷ the median of the runs' ratios (lowest–highest run in brackets). "
            "Instructions are counted by callgrind; peak heap is the most heap, in bytes "
            "malloc set aside, that one operation held above what was live before it.")


def draw_plot(times, sizes, work, png):
    colours = ["#1b6ac9", "#d1495b", "#2e933c", "#8c564b", "#e08e0b", "#6f42c1", "#00a3a3",
               "#7f7f7f", "#bcbd22", "#17becf", "#e377c2"]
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
    parser.add_argument("--disk", default="/var/tmp",
                        help="a directory on a disk file system, for the runs on disk")
    parser.add_argument("--quick", action="store_true",
                        help="every mode once, as briefly as it goes: checks that the script "
                             "works; its figures mean nothing, and its budgets do not fail it")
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
    print("Checking that library and floors do the same work ...", flush=True)
    for extra in ([], ["--floor-checks"]):
        if subprocess.run([args.bench, "--verify", *extra], stdout=subprocess.DEVNULL).returncode:
            sys.exit("report.py: library and floor differ; see bench_parameter_file --verify "
                     + " ".join(extra))
    print("Recording system calls (strace) ...", flush=True)
    calls, purposes = {}, {}
    for keys in (sizes[0], sizes[-1]):
        size_calls, size_purposes = measure_syscalls(args.bench, args.work, keys)
        calls.update(size_calls)
        purposes.update(size_purposes)
    problems = compare_calls(calls, purposes, (sizes[0], sizes[-1]))
    if problems:
        print("\n".join(problems))
        sys.exit("report.py: the checked floor does not make the library's system calls: the "
                 "library changed its calls or the floor lags behind; make them agree (the floor "
                 "in bench/bench_parameter_file.cpp), so that README's lists and the time against "
                 "the checked floor stay true")
    print("Timing side by side against the plain floor (Google Benchmark) ...", flush=True)
    times = measure_time(args.bench, args.work, args.repetitions, args.min_time)
    all_operations = "|".join(OPERATIONS + [STRING_OPERATION])
    print("Timing against the checked floor, and the writers' lock alone ...", flush=True)
    checked_times = measure_time(args.bench, args.work, args.repetitions, args.min_time,
                                 ["--floor-checks",
                                  f"--benchmark_filter=^({all_operations}|lock)/keys:"],
                                 name="time-floor-checks")
    disk_pattern = f"^({'|'.join(OPERATIONS)})/keys:({'|'.join(map(str, DISK_SIZES))})/"
    print(f"Timing on disk ({args.disk}) against both floors ...", flush=True)
    disk = [f"--directory={args.disk}", f"--benchmark_filter={disk_pattern}"]
    disk_times = measure_time(args.bench, args.work, args.repetitions, args.min_time,
                              ["--floor-checks", *disk], name="time-disk-floor-checks")
    disk_plain_times = measure_time(args.bench, args.work, args.repetitions, args.min_time, disk,
                                    name="time-disk")
    print(f"Counting instructions (callgrind, {len(cases)} cases) ...", flush=True)
    instructions = measure_instructions(args.bench, args.work, cases, args.jobs)
    print("Measuring peak heap ...", flush=True)
    peaks = measure_memory(args.bench)

    with open(os.path.join(args.work, "figures.json"), "w") as f:
        json.dump({"time_us": times, "time_us_floor_checks": checked_times,
                   "time_us_disk_floor_checks": disk_times, "time_us_disk": disk_plain_times,
                   "instructions": instructions, "peak_bytes": peaks, "syscalls": calls,
                   "purposes": purposes}, f, indent=1, sort_keys=True)
    tables, failed = make_tables(times, checked_times, disk_times, disk_plain_times, instructions,
                                 peaks, calls, sizes, string_sizes)
    table = describe_machine(args.quick, args.disk) + "\n\n" + tables
    call_lists = make_call_lists(calls, purposes, sizes[0])
    with open(os.path.join(args.work, "table.md"), "w") as f:
        f.write(table + "\n" + call_lists)
    plot = os.path.join(args.results, "plot.png")
    draw_plot(times, sizes, args.work, plot)
    print()
    print(call_lists)
    print(table)
    print(f"Written: {plot}")
    if args.readme:
        update_readme(args.readme, {README_BEGIN: table, README_CALLS_BEGIN: call_lists},
                      "report.py")
        print(f"Updated: {args.readme}")
    if failed:
        print(f"{len(failed)} budget(s) fail: " + "; ".join(failed))
        if not args.quick:
            sys.exit(1)
        print("(--quick: the budgets are printed, not judged)")


if __name__ == "__main__":
    main()
