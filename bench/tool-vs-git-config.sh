#!/usr/bin/env bash
# Times vexlo-param against `git config -f FILE` doing the same work, side by side in one
# hyperfine run: reading one key, and setting one key, of a small settings file. Whole processes
# (start-up included, which dominates), the installed tool from a release build, the files on
# tmpfs, the C locale. git gets an empty HOME and no system configuration, so that it reads
# nothing but the file.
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
trap 'rm -rf "$scratch"' EXIT
[ "$(stat -f -c %T "$scratch")" = tmpfs ] || { echo "$scratch is not on tmpfs" >&2; exit 1; }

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
cp "$settings" "$scratch/tool.conf"
cp "$settings" "$scratch/git.conf"

export HOME=$scratch GIT_CONFIG_NOSYSTEM=1
hyperfine --shell=none --warmup 50 --runs 1000 \
  --command-name 'vexlo-param get' "$tool get $scratch/tool.conf sensor threshold" \
  --command-name 'git config -f (get)' "git config -f $scratch/git.conf sensor.threshold" \
  --command-name 'vexlo-param set' "$tool set $scratch/tool.conf sensor threshold=42" \
  --command-name 'git config -f (set)' "git config -f $scratch/git.conf sensor.threshold 42" \
  "$@"
