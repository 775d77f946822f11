#!/usr/bin/env python3
"""Tries the rule for comments on the key files under the directories given, through the tool.

Usage: scripts/check-comment-rules.py [--tool PATH] DIRECTORY...

Every file that the tool reads as a key file is copied into a temporary directory and laid out as
the library writes it (a group added and removed again). On that copy every group and every key
is removed in turn, each from a fresh copy, and the result is checked against the copy:
  - a removal takes lines and changes none: every line left is a line of the copy, in order
    (so no '#' is added and a blank line stays blank);
  - a key removal takes exactly the key's lines of its group, nothing else;
  - a group removal takes only lines of its own sections: from its own comment block (the comment
    lines directly above a header) to the comment block of the next header, and blank lines at the
    end of the file;
  - the removals of each group's keys and of the group after them as one batch write the same bytes
    as the same removals one call at a time.
Prints the counts and every fault, and exits 1 when there is a fault.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SUFFIXES = (".conf", ".ini", ".desktop", ".service", ".socket", ".timer", ".target",
            ".mount", ".path", ".slice", ".network", ".netdev", ".link")
PROBE = "zz-comment-rules-probe"


def run(tool, *args, stdin=None):
    return subprocess.run([tool, *args], input=stdin, capture_output=True)


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")


def is_header(line):
    return line.startswith(b"[")


def is_comment(line):
    return line.lstrip().startswith(b"#")


def group_spans(lines, group):
    """The indices of the lines that a removal of @group may take."""
    taken = set()
    name = b"[" + group + b"]"
    i = 0
    while i < len(lines):
        if lines[i] != name:
            i += 1
            continue
        start = i
        while start > 0 and is_comment(lines[start - 1]):
            start -= 1
        end = i + 1
        while end < len(lines) and not is_header(lines[end]):
            end += 1
        # The next header's own comment block stays.
        stop = end
        while stop > i + 1 and is_comment(lines[stop - 1]) and end < len(lines):
            stop -= 1
        taken.update(range(start, stop))
        i = end
    # Blank lines that end up last go with a last section.
    j = len(lines) - 1
    while j >= 0 and lines[j].strip() == b"":
        taken.add(j)
        j -= 1
    return taken


def is_removal_of(before, after, allowed):
    """Whether @after is @before with some of the lines at the indices @allowed taken out, and
    nothing else changed: every other line kept, in order, as it was."""
    reachable = {0}  # how many lines of @after the lines of @before so far can stand for
    for i, line in enumerate(before):
        following = set()
        for j in reachable:
            if j < len(after) and after[j] == line:
                following.add(j + 1)
            if i in allowed:
                following.add(j)
        reachable = following
    return len(after) in reachable


def key_lines(lines, group, key):
    found, inside = set(), False
    for i, line in enumerate(lines):
        if is_header(line):
            inside = line == b"[" + group + b"]"
        elif inside and line.startswith(key + b"="):
            found.add(i)
    return found


def listed(tool, *args):
    result = run(tool, args[0], "-z", *args[1:])
    return [name for name in result.stdout.split(b"\0") if name] if result.returncode == 0 else None


def candidates(directories):
    for directory in directories:
        for root, _, files in os.walk(directory):
            for name in sorted(files):
                path = os.path.join(root, name)
                if name.endswith(SUFFIXES) and os.path.isfile(path) and not os.path.islink(path):
                    yield path


def check_file(tool, source, work, counts, faults):
    base = os.path.join(work, "base")
    try:
        shutil.copyfile(source, base)
    except OSError:
        return
    if run(tool, "set", base, PROBE, "k=1").returncode != 0 or \
            run(tool, "remove", base, PROBE).returncode != 0:
        return
    groups = listed(tool, "groups", base)
    if not groups:
        return
    counts["files"] += 1
    before = lines_of(base)
    copy = os.path.join(work, "copy")

    def fault(what):
        faults.append(f"{source}: {what}")

    for group in groups:
        keys = listed(tool, "keys", base, group) or []
        for key in keys:
            shutil.copyfile(base, copy)
            counts["removals"] += 1
            if run(tool, "remove", copy, group, key).returncode != 0:
                fault(f"remove {group!r} {key!r} refused")
                continue
            after = lines_of(copy)
            taken = key_lines(before, group, key)
            if len(before) - len(after) != len(taken) or not is_removal_of(before, after, taken):
                fault(f"remove {group!r} {key!r}: lines changed or taken beyond the key's")
        shutil.copyfile(base, copy)
        counts["removals"] += 1
        if run(tool, "remove", copy, group).returncode != 0:
            fault(f"remove {group!r} refused")
            continue
        if not is_removal_of(before, lines_of(copy), group_spans(before, group)):
            fault(f"remove {group!r}: lines changed or taken beyond the group's")
        # The same removals as one batch and one call at a time.
        changes = [(group, key) for key in keys[: len(keys) // 2]] + [(group,)]
        shutil.copyfile(base, copy)
        for change in changes:
            run(tool, "remove", copy, *change)
        one_at_a_time = lines_of(copy)
        shutil.copyfile(base, copy)
        records = b"".join((b"remove\0" if len(change) == 2 else b"remove-group\0") +
                           b"".join(field + b"\0" for field in change) for change in changes)
        counts["lists"] += 1
        if run(tool, "batch", "-z", copy, stdin=records).returncode != 0 or \
                lines_of(copy) != one_at_a_time:
            fault(f"batch of {len(changes)} removals in {group!r} differs from the calls")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default="build/native/tools/vexlo-param")
    parser.add_argument("directories", nargs="+")
    options = parser.parse_args()
    counts = {"files": 0, "removals": 0, "lists": 0}
    faults = []
    with tempfile.TemporaryDirectory() as work:
        for path in candidates(options.directories):
            check_file(options.tool, path, work, counts, faults)
    for line in faults:
        print(line)
    print(f"{counts['files']} files, {counts['removals']} removals, {counts['lists']} batches, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
