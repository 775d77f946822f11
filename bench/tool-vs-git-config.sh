#!/usr/bin/env bash
# Times vexlo-param against `git config -f FILE` doing the same work: reading one key, listing a
# group's keys (against git's --list), showing a group's keys and values (against --get-regexp),
# and setting one key, of a small settings file. Whole processes (start-up included, which
# dominates), the installed tool from a release build, the C locale. git gets an empty HOME and no
# system configuration, so that it reads nothing but the file. Each timed set changes the value
# (the file is put back before each run, untimed): vexlo-param writes nothing when nothing changes,
# which the "unchanged" rows show. The runs are made on tmpfs and then, for the sets, on the disk
# that holds the build directory, where the syncs cost what they cost: vexlo-param syncs the file
# and its directory, git config syncs neither.
#
# The runs are interleaved: several hyperfine rounds of all the commands, the order reversed each
# round, so that a busy spell of the machine falls on both tools alike; each figure is the median
# of all its runs, and ÷ the ratio of the medians. It prints the table and the budget (the reads
# ≤ 1.00× git config on tmpfs) with whether it holds, and puts them into README.md between its
# markers; a full run exits non-zero when the budget fails.
#
# Usage: bench/tool-vs-git-config.sh [--quick] [hyperfine options]   e.g. --show-output
#   --quick: two rounds of three runs of each command, to check that the script works; its figures
#   mean nothing and its budget does not fail it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}" git hyperfine
export LC_ALL=C

warmup=5 runs=100 rounds=10 quick=0
if [ "${1:-}" = --quick ]; then
  warmup=1 runs=3 rounds=2 quick=1
  shift
fi

# Installed into a prefix of its own; the run path says where its libraries are, as the system's
# library path would for an installation into /usr. A build directory set up before is set up
# again with these options, so that a changed one reaches it.
build=build/bench-tool
prefix=$PWD/$build/install
setup=(--buildtype=release -Dtests=disabled -Dbench=disabled -Dtool=enabled --prefix="$prefix"
       --libdir=lib -Dc_link_args="-Wl,-rpath,$prefix/lib")
if [ -f "$build/build.ninja" ]; then
  meson setup --reconfigure "$build" "${setup[@]}"
else
  meson setup "$build" "${setup[@]}"
fi
ninja -C "$build"
meson install -C "$build" --quiet --no-rebuild
tool=$prefix/bin/vexlo-param

scratch=$(mktemp -d /dev/shm/vexlo-bench-XXXXXX)
disk=$(mktemp -d "$PWD/$build/disk-XXXXXX")
trap 'rm -rf "$scratch" "$disk"' EXIT
[ "$(stat -f -c %T "$scratch")" = tmpfs ] || { echo "$scratch is not on tmpfs" >&2; exit 1; }
[ "$(stat -f -c %T "$disk")" != tmpfs ] || { echo "$disk is not on a disk" >&2; exit 1; }
# The mount's own type: stat -f names ext4 ext2/ext3, by its magic number.
disk_kind=$(findmnt -n -o FSTYPE -T "$disk" 2>/dev/null || stat -f -c %T "$disk")

# Eight groups of twelve keys: a device's settings file. Both tools read this syntax; each writes
# its own copy so that neither reads the other's formatting.
settings=$scratch/settings.conf
for group in network wifi time logging display sensor calibration update; do
  echo "[$group]"
  for key in host port mode level interval timeout retries label enabled threshold offset name; do
    echo "$key=$group-$key-value"
  done
  echo
done > "$settings"
export HOME=$scratch GIT_CONFIG_NOSYSTEM=1

# compare DIRECTORY RESULTS NAMES...: $rounds hyperfine runs of the named rows on copies of the
# file in DIRECTORY, the order reversed every other round, their figures exported to
# RESULTS-<round>.json.
compare() {
  local directory=$1 results=$2
  shift 2
  cp "$settings" "$directory/original.conf"
  chmod 660 "$directory/original.conf"  # the mode vexlo-param writes, so that a set changes the text alone
  local -a names=("$@") arguments
  local name round index
  for ((round = 0; round < rounds; round++)); do
    arguments=()
    for ((index = 0; index < ${#names[@]}; index++)); do
      name=${names[index]}
      [ $((round % 2)) -eq 1 ] && name=${names[${#names[@]} - 1 - index]}
      local restore="cp -p $directory/original.conf $directory/$name.conf"
      case $name in
      tool-get) arguments+=(--prepare "$restore" --command-name 'vexlo-param get'
                            "$tool get $directory/$name.conf sensor threshold") ;;
      git-get) arguments+=(--prepare "$restore" --command-name 'git config -f (get)'
                           "git config -f $directory/$name.conf sensor.threshold") ;;
      tool-keys) arguments+=(--prepare "$restore" --command-name 'vexlo-param keys'
                             "$tool keys $directory/$name.conf sensor") ;;
      git-keys) arguments+=(--prepare "$restore" --command-name 'git config -f (list)'
                            "git config -f $directory/$name.conf --list") ;;
      tool-show) arguments+=(--prepare "$restore" --command-name 'vexlo-param show'
                             "$tool show $directory/$name.conf sensor") ;;
      git-show) arguments+=(--prepare "$restore" --command-name 'git config -f (get-regexp)'
                            "git config -f $directory/$name.conf --get-regexp ^sensor\\.") ;;
      tool-set) arguments+=(--prepare "$restore" --command-name 'vexlo-param set'
                            "$tool set $directory/$name.conf sensor threshold=42") ;;
      git-set) arguments+=(--prepare "$restore" --command-name 'git config -f (set)'
                           "git config -f $directory/$name.conf sensor.threshold 42") ;;
      tool-same) arguments+=(--prepare "$restore" --command-name 'vexlo-param set (unchanged)'
                             "$tool set $directory/$name.conf sensor threshold=sensor-threshold-value") ;;
      git-same) arguments+=(--prepare "$restore" --command-name 'git config -f (set, unchanged)'
                            "git config -f $directory/$name.conf sensor.threshold sensor-threshold-value") ;;
      esac
    done
    hyperfine --shell=none --warmup "$warmup" --runs "$runs" --export-json "$results-$round.json" \
      "${arguments[@]}" "${extra_options[@]}"
  done
}

extra_options=("$@")
echo "== tmpfs"
compare "$scratch" "$build/tmpfs" tool-get git-get tool-keys git-keys tool-show git-show \
  tool-set git-set tool-same git-same
echo "== disk ($disk_kind)"
compare "$disk" "$build/disk" tool-set git-set tool-same git-same

echo
python3 - "$build" "$rounds" "$disk_kind" "$runs" "$warmup" "$quick" \
  "$(hyperfine --version)" "$(git --version)" <<'END'
import datetime, json, os, statistics, sys

sys.path.insert(0, "bench")
from readme_blocks import update_readme

build, rounds, disk_kind, runs, warmup, quick, hyperfine, git = sys.argv[1:]
rounds, quick = int(rounds), quick == "1"
BUDGET = 1.00
BEGIN = "<!-- bench/tool-vs-git-config.sh writes from here -->"

def figures(place):
    times = {}
    for round in range(rounds):
        with open(f"{build}/{place}-{round}.json") as f:
            for result in json.load(f)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    return {command: statistics.median(values) * 1000 for command, values in times.items()}

tmpfs, disk = figures("tmpfs"), figures("disk")
model = "an unknown processor"
with open("/proc/cpuinfo") as f:
    model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")),
                 model)
when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
lines = [("**`--quick`: to check that the script works; these figures mean nothing.** "
          if quick else "") +
         f"Measured on {when} by `bench/tool-vs-git-config.sh` on {model} ({os.cpu_count()} CPUs, "
         f"load average {os.getloadavg()[0]:.1f} at the end), Linux {os.uname().release}, {git}, "
         f"{hyperfine}; {rounds} interleaved rounds of {runs} runs of each command (after "
         f"{warmup} warm-up runs each); the median of all runs, and ÷ the ratio of the medians:",
         "",
         f"| command | `vexlo-param`, tmpfs | `git config -f`, tmpfs | ÷ | `vexlo-param`, disk "
         f"({disk_kind}) | `git config -f`, disk ({disk_kind}) | ÷ |",
         "|---|--:|--:|--:|--:|--:|--:|"]

def cells(results, tool, git):
    if tool not in results:
        return ["", "", ""]
    return [f"{results[tool]:.2f} ms", f"{results[git]:.2f} ms",
            f"{results[tool] / results[git]:.2f}"]

rows = [("get (one key)", "vexlo-param get", "git config -f (get)"),
        ("keys (against `--list`)", "vexlo-param keys", "git config -f (list)"),
        ("show (against `--get-regexp`)", "vexlo-param show", "git config -f (get-regexp)"),
        ("set", "vexlo-param set", "git config -f (set)"),
        ("set of the value the file holds", "vexlo-param set (unchanged)",
         "git config -f (set, unchanged)")]
for label, tool, git_command in rows:
    lines.append("| " + " | ".join([label] + cells(tmpfs, tool, git_command) +
                                   cells(disk, tool, git_command)) + " |")
reads = [(tmpfs[tool] / tmpfs[git_command], label) for label, tool, git_command in rows[:3]]
worst, where = max(reads)
holds = worst <= BUDGET
lines += ["", "| budget | measured | |", "|---|---|---|",
          f"| `get`, `keys` and `show` ≤ {BUDGET:.2f}× `git config -f` on tmpfs (ratio of the "
          f"medians) | worst {worst:.2f}× ({where}) | {'holds' if holds else '**fails**'} |"]
table = "\n".join(lines) + "\n"
print(table)
update_readme("README.md", {BEGIN: table}, "tool-vs-git-config.sh")
print("Updated: README.md")
if not holds:
    print("The budget fails" + (" (--quick: printed, not judged)" if quick else ""))
    if not quick:
        sys.exit(1)
END
