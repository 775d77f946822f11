#!/usr/bin/env bash
# Prints README's two tables of the power-cut explorer from its own output: the paths explored with
# their crash points and distinct states under each model, and what each negative control is found
# to break. Runs the power_cut test of a build (build/native unless one is named), as root so that
# the rows of other users run too. Rows that README shows together must agree in their figures, or
# the script says which do not and exits 1.
# Usage: tests/power_cut/figures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/native}
ninja -C "$build" tests/test_power_cut > /dev/null
output=$(meson test -C "$build" --no-rebuild --verbose power_cut 2>&1) ||
  { printf '%s\n' "$output" | tail -40; echo "figures: the power_cut test failed" >&2; exit 1; }
python3 - <(printf '%s\n' "$output") <<'EOF'
import re
import sys

# README's rows: what each shows, and the test's rows it stands for (the first gives the figures).
ROWS = [
    ("write of three keys, new file (and `vexlo-param set`, `batch` of one)",
     ["set_new_file", "tool_set_new_file", "tool_batch_new_file"]),
    ("the same over a 61-byte file, mode 0644 to 0660 (and `vexlo-param set`)",
     ["set_existing", "tool_set"]),
    ("write with mode 0640, a file over three 4 KiB blocks (17 KiB after)", ["set_mode_big_file"]),
    ("write after a writer killed before its rename (its lock and its temporary file)",
     ["set_over_killed_writers_temp"]),
    ("write after a writer killed holding the lock (the lock alone)",
     ["set_over_killed_writers_lock"]),
    ("`vexlo_remove_key_from_group`, a file over three blocks", ["remove_key_big_file"]),
    ("`vexlo_remove_group`, `vexlo_apply_changes`, `vexlo-param batch`",
     ["remove_group", "apply_changes", "tool_batch"]),
    ("`vexlo-param remove` of a key, mode 0640", ["tool_remove_key"]),
    ("a value the file holds, mode 0644 to 0640", ["mode_alone"]),
    ("`vexlo-param set` of a new file, its temporary file's sync failing",
     ["tool_set_new_file_temp_sync_fails"]),
    ("`vexlo-param batch` of a new file, the directory's sync failing",
     ["tool_batch_new_file_directory_sync_fails"]),
    ("write through a link to the file, or through a link to its directory",
     ["set_through_file_link", "set_through_directory_link"]),
    ("write beside a directory at `.<name>.mirelo-tmp`", ["set_beside_directory_at_temp"]),
    ("root's write of another user's file, mode 0640", ["set_other_users_file_as_root"]),
    ("write beside another user's file at the random temporary name it draws, in a sticky directory",
     ["set_beside_other_users_file_at_temp_name"]),
    ("`mirelo_set_file_contents_with_sync_mode` over a 61-byte file, mode 0644 to 0660",
     ["companion_set_contents"]),
    ("the same, new file", ["companion_set_contents_new_file"]),
    ("a write, then `vexlo_apply_changes`", ["set_then_apply_changes"]),
    ("a write, its temporary file's sync failing, then the write again",
     ["set_after_failed_temp_sync"]),
    ("a write, the directory's sync failing, then the same write again",
     ["same_set_after_failed_directory_sync"]),
    ("a write, its exchange failing, then the same write again", ["same_set_after_failed_rename"]),
    ("a change of mode alone, its sync failing, then the same again",
     ["same_mode_after_failed_mode_sync"]),
    ("a group member's write of the owner's file, 0660, in a directory of the group",
     ["set_as_group_member"]),
    ("the same, a write then `vexlo_apply_changes`", ["set_then_apply_changes_as_group_member"]),
]
CONTROLS = [
    ("sound (existing, new or another user's target)",
     ["sound", "sound_new_file", "sound_other_users_file"]),
    ("temporary file never synced, existing target", ["no_temp_sync"]),
    ("temporary file never synced, new target", ["no_temp_sync_new_file"]),
    ("directory not synced after the rename", ["no_directory_sync"]),
    ("target truncated and written in place", ["in_place"]),
    ("empty temporary file renamed, then written", ["rename_before_write"]),
    ("the owner given after the temporary file's sync", ["owner_after_sync"]),
]
MODELS = ["weak", "ext4 data=ordered"]

figures, paths, finds, seen = {}, {}, {}, set()
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    m = re.match(r"^(\w+), (weak|ext4 data=ordered) model: (\d+) crash points, (\d+) distinct", line)
    if m:
        figures[(m[1], m[2])] = (int(m[3]), int(m[4]))
        seen.add(m[1])
        continue
    m = re.match(r"^(\w+), path: (.+)$", line)
    if m:
        paths[m[1]] = m[2]
        continue
    m = re.match(r"^(\w+), (weak|ext4 data=ordered) model, broken: (.+?)(?: \((.+)\))?$", line)
    if m:
        finds.setdefault((m[1], m[2]), {}).setdefault(m[3], []).append(m[4] or "")

problems = []

def agree(names, value):
    shown = [n for n in names if n in seen]
    if not shown:
        return None
    values = {n: value(n) for n in shown}
    if len(set(map(repr, values.values()))) > 1:
        problems.append("rows shown together differ: " + ", ".join(
            "%s %r" % item for item in values.items()))
    return values[shown[0]]

print("| operation | path | crash points | states, weak | states, ext4 |")
print("|---|---|--:|--:|--:|")
for what, names in ROWS:
    row = agree(names, lambda n: (paths.get(n), [figures.get((n, model)) for model in MODELS]))
    if row is None:
        problems.append("no figures for " + ", ".join(names) + " (skipped, or not built)")
        continue
    path, ((points, weak), (_, ext4)) = row
    print("| %s | %s | %d | %d | %d |" % (what, path, points, weak, ext4))
known = {n for _, names in ROWS for n in names}
for name in sorted(seen - known - {n for _, names in CONTROLS for n in names}):
    problems.append("the row %s is in no table" % name)

def shown(name, model):
    found = finds.get((name, model), {})
    if not found:
        return "nothing"
    return "; ".join("%s: %s" % (check, ", ".join(shapes)) for check, shapes in found.items())

print()
print("| protocol | weak model finds | ext4 data=ordered finds |")
print("|---|---|---|")
for what, names in CONTROLS:
    row = agree(names, lambda n: [shown(n, model) for model in MODELS])
    if row is None:
        problems.append("no findings for " + ", ".join(names))
        continue
    print("| %s | %s | %s |" % (what, row[0], row[1]))
for problem in problems:
    print("figures: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
