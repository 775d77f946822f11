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
# Usage: bench/tool-vs-git-config.sh [hyperfine options]   e.g. --export-markdown results.md
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}" git hyperfine
export LC_ALL=C

# Installed into a prefix of its own; the run path says where its libraries are, as the system's
# library path would for an installation into /usr.
build=build/bench-tool
prefix=$PWD/$build/install
[ -f "$build/build.ninja" ] ||
  meson setup "$build" --buildtype=release -Dtests=false --prefix="$prefix" --libdir=lib \
    -Dc_link_args="-Wl,-rpath,$prefix/lib"
ninja -C "$build"
meson install -C "$build" --quiet --no-rebuild
tool=$prefix/bin/vexlo-param

scratch=$(mktemp -d /dev/shm/vexlo-bench-XXXXXX)
disk=$(mktemp -d "$PWD/$build/disk-XXXXXX")
trap 'rm -rf "$scratch" "$disk"' EXIT
[ "$(stat -f -c %T "$scratch")" = tmpfs ] || { echo "$scratch is not on tmpfs" >&2; exit 1; }
[ "$(stat -f -c %T "$disk")" != tmpfs ] || { echo "$disk is not on a disk" >&2; exit 1; }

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

# compare DIRECTORY NAMES...: one hyperfine run of the named rows on copies of the file in
# DIRECTORY.
compare() {
  local directory=$1
  shift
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
  hyperfine --shell=none --warmup 50 --runs 1000 "${arguments[@]}" "${extra_options[@]}"
}

extra_options=("$@")
echo "== tmpfs"
compare "$scratch" tool-get git-get tool-set git-set tool-same git-same
echo "== disk ($(stat -f -c %T "$disk"))"
compare "$disk" tool-set git-set tool-same git-same
