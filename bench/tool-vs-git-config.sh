#!/usr/bin/env bash
# Times vexlo-param against `git config -f FILE` doing the same work, side by side in one
# hyperfine run: reading one key, and setting one key, of a small settings file. Whole processes
# (start-up included, which dominates), the installed tool from a release build, the C locale.
# git gets an empty HOME and no system configuration, so that it reads nothing but the file.
# Each timed set changes the value (the file is put back before each run, untimed): vexlo-param
# writes nothing when nothing changes, which the "unchanged" rows show. The runs are made on
# tmpfs and then, for the sets, on the disk that holds the build directory, where the syncs cost
# what they cost: vexlo-param syncs the file and its directory, git config syncs neither.
#
# At the end it prints the README's table of the figures, with the date and the machine.
#
# Usage: bench/tool-vs-git-config.sh [--quick] [hyperfine options]   e.g. --show-output
#   --quick: three runs of each command after one warm-up, to check that the script works; its
#   figures mean nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}" git hyperfine
export LC_ALL=C

warmup=50 runs=1000
if [ "${1:-}" = --quick ]; then
  warmup=1 runs=3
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

# compare DIRECTORY RESULTS NAMES...: one hyperfine run of the named rows on copies of the file
# in DIRECTORY, its figures exported to RESULTS (JSON).
compare() {
  local directory=$1 results=$2
  shift 2
  cp "$settings" "$directory/original.conf"
  chmod 660 "$directory/original.conf"  # the mode vexlo-param writes, so that a set changes the text alone
  local -a arguments=()
  local name
  for name in "$@"; do
    local restore="cp -p $directory/original.conf $directory/$name.conf"
    case $name in
      tool-get) arguments+=(--prepare "$restore" --command-name 'vexlo-param get'
                            "$tool get $directory/$name.conf sensor threshold") ;;
      git-get) arguments+=(--prepare "$restore" --command-name 'git config -f (get)'
                           "git config -f $directory/$name.conf sensor.threshold") ;;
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
  hyperfine --shell=none --warmup "$warmup" --runs "$runs" --export-json "$results" \
    "${arguments[@]}" "${extra_options[@]}"
}

extra_options=("$@")
echo "== tmpfs"
compare "$scratch" "$build/tmpfs.json" tool-get git-get tool-set git-set tool-same git-same
echo "== disk ($disk_kind)"
compare "$disk" "$build/disk.json" tool-set git-set tool-same git-same

echo
python3 - "$build/tmpfs.json" "$build/disk.json" "$disk_kind" "$runs" "$warmup" \
  "$(hyperfine --version)" "$(git --version)" <<'END'
import datetime, json, os, sys

tmpfs_path, disk_path, disk_kind, runs, warmup, hyperfine, git = sys.argv[1:]

def figures(path):
    with open(path) as f:
        return {r["command"]: (r["mean"] * 1000, r["stddev"] * 1000) for r in json.load(f)["results"]}

tmpfs, disk = figures(tmpfs_path), figures(disk_path)
model = "an unknown processor"
with open("/proc/cpuinfo") as f:
    model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")),
                 model)
day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
print(f"Measured on {day} by `bench/tool-vs-git-config.sh` on {model} ({os.cpu_count()} CPUs, "
      f"load average {os.getloadavg()[0]:.1f} at the end), Linux {os.uname().release}, {git}, "
      f"{hyperfine}, {runs} runs of each command after {warmup} warm-up runs; the mean ± the "
      "standard deviation, and ÷ the ratio of the means:")
print()
print(f"| one key | `vexlo-param`, tmpfs | `git config -f`, tmpfs | ÷ | `vexlo-param`, disk "
      f"({disk_kind}) | `git config -f`, disk ({disk_kind}) | ÷ |")
print("|---|--:|--:|--:|--:|--:|--:|")

def cells(results, tool, git):
    if tool not in results:
        return ["", "", ""]
    (tool_mean, tool_spread), (git_mean, git_spread) = results[tool], results[git]
    return [f"{tool_mean:.2f} ± {tool_spread:.2f} ms", f"{git_mean:.2f} ± {git_spread:.2f} ms",
            f"{tool_mean / git_mean:.2f}"]

rows = [("get", "vexlo-param get", "git config -f (get)"),
        ("set", "vexlo-param set", "git config -f (set)"),
        ("set of the value the file holds", "vexlo-param set (unchanged)",
         "git config -f (set, unchanged)")]
for label, tool, git in rows:
    print("| " + " | ".join([label] + cells(tmpfs, tool, git) + cells(disk, tool, git)) + " |")
END
