#!/usr/bin/env bash
# Builds everything and runs the whole test suite, on a fresh Debian machine as on a used one:
#   native       the suite, built with g++
#   memcheck     the native suite under valgrind (errors 0, definitely lost 0)
#   sanitize     the suite built with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and
#                each fuzz harness for FUZZ_SECONDS (default 20)
#   threads      the thread test under ThreadSanitizer
#   mipsel       the suite for 32-bit little-endian MIPS, under qemu-mipsel
#   musl         the library built against musl, natively on x86_64 and for the devices' ABI (MIPS32r2,
#                soft float) under qemu-mipsel, with the C checks; GLib and the soft-float musl are built
#                from Debian's sources first (cross/musl/), once per build tree
#   scripts      every script of scripts/ and bench/ that a user runs, in its short mode, in a fresh
#                clone of the checkout's HEAD (so committed work only), installing what it needs
#   powercut-real  real power cuts of the tool's changes on loop devices (ext4 in four set-ups, XFS,
#                btrfs), each followed by the next write of root, the file's owner and a group
#                member; needs root and loop devices, and skips, saying why, where they are missing
# Usage: scripts/run-tests.sh [STAGE...]   (no stage: all of them, in this order; memcheck runs on
# the native build, so it builds that too)
# Exits non-zero when any test fails; the last line counts the tests of the stages run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh

fuzz_seconds=${FUZZ_SECONDS:-20}
jobs=$(nproc)
status=0
logs=()

stage() { echo; echo "=== $*"; }

# configure BUILD_DIR [meson setup arguments]: sets up a build directory with exactly these
# arguments (and CC and CXX as they are now). A directory set up with the same ones is
# reconfigured, which keeps what is built; one set up with others is wiped and set up anew, so that
# a flag changed here reaches it (and one removed here is gone from it). A reconfigure rather than
# `meson configure`, which would still know the options of the checkout that set the directory up.
configure() {
  local build_dir=$1
  shift
  local stamp=$build_dir/run-tests-setup
  local wanted
  wanted=$(printf '%s\n' "CC=${CC:-}" "CXX=${CXX:-}" "$@")
  if [ -f "$build_dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    meson setup --reconfigure "$build_dir" "$@" || return
  elif [ -f "$build_dir/build.ninja" ]; then
    meson setup --wipe "$build_dir" "$@" || return
  else
    meson setup "$build_dir" "$@" || return
  fi
  printf '%s\n' "$wanted" > "$stamp"
}

# enabled PART...: the options that enable every optional part a stage builds, so that one whose
# dependencies are missing fails the stage instead of being left out.
enabled() {
  local part
  for part in "$@"; do printf -- '-D%s=enabled\n' "$part"; done
}

# run_tests BUILD_DIR [meson test arguments]: runs tests and keeps their log for the summary.
run_tests() {
  local build_dir=$1
  shift
  meson test -C "$build_dir" --print-errorlogs --num-processes "$jobs" "$@" || status=1
  local log="$build_dir/meson-logs/testlog${SETUP:+-$SETUP}.json"
  [ -f "$log" ] && cp "$log" "build/summary-$(basename "$build_dir")${SETUP:+-$SETUP}.json"
  logs+=("build/summary-$(basename "$build_dir")${SETUP:+-$SETUP}.json")
}

ALL_STAGES=(native memcheck sanitize threads mipsel musl scripts powercut-real)
DEFAULT_STAGES=(native memcheck sanitize threads mipsel musl scripts powercut-real)
selected=("$@")
if [ ${#selected[@]} -eq 0 ]; then
  selected=("${DEFAULT_STAGES[@]}")
fi
for name in "${selected[@]}"; do
  printf '%s\n' "${ALL_STAGES[@]}" | grep -qx -- "$name" ||
    { echo "run-tests: unknown stage '$name' (stages: ${ALL_STAGES[*]})" >&2; exit 2; }
done

mkdir -p build
rm -f build/summary-*.json

# What each stage installs: what it builds with and what it runs its tests with, nothing more.
# The cross stages' compilers, emulator and userlands come from the scripts under cross/.
TESTED_PACKAGES=("${LIBRARY_PACKAGES[@]}" libgtest-dev scdoc man-db)
declare -A STAGE_PACKAGES=(
  [native]="${BUILD_PACKAGES[*]}"
  [memcheck]="${BUILD_PACKAGES[*]} valgrind"
  [sanitize]="${TESTED_PACKAGES[*]} ${CLANG_PACKAGES[*]}"
  [threads]="${TESTED_PACKAGES[*]} ${CLANG_PACKAGES[*]}"
  [mipsel]="meson ninja-build pkg-config g++ python3 scdoc man-db"
  [musl]="meson ninja-build pkg-config g++ python3"
  [scripts]="git python3"
  [powercut-real]="${BUILD_PACKAGES[*]} util-linux mount e2fsprogs xfsprogs btrfs-progs"
)

native_built=
build_native() {
  [ -n "$native_built" ] && return "$native_built"
  if configure build/native $(enabled tests bench man tool python) && ninja -C build/native; then
    native_built=0
  else
    native_built=1
  fi
  return "$native_built"
}

stage_native() {
  if build_native; then run_tests build/native; else status=1; fi
}

stage_memcheck() {
  if build_native; then SETUP=memcheck run_tests build/native --setup memcheck; else status=1; fi
}

# The fuzzing time is set apart from the set-up, so that a longer run does not rebuild the stage.
stage_sanitize() {
  if CC=clang CXX=clang++ configure build/sanitize -Db_sanitize=address,undefined -Db_lundef=false \
       -Dc_args=-fno-sanitize-recover=all -Dcpp_args=-fno-sanitize-recover=all -Dfuzzing=true \
       -Dpython=disabled $(enabled tests man tool) &&
     meson configure build/sanitize -Dfuzz_seconds="$fuzz_seconds" && ninja -C build/sanitize; then
    run_tests build/sanitize
  else
    status=1
  fi
}

stage_threads() {
  if CC=clang CXX=clang++ configure build/tsan -Db_sanitize=thread -Db_lundef=false \
       -Dpython=disabled $(enabled tests man tool) && ninja -C build/tsan tests/test_threads; then
    TSAN_OPTIONS=halt_on_error=1 run_tests build/tsan --no-rebuild threads
  else
    status=1
  fi
}

stage_mipsel() {
  if cross/prepare-sysroot.sh build/sysroot-mipsel &&
     configure build/mipsel --cross-file build/sysroot-mipsel/sysroot.ini \
       --cross-file cross/mipsel-linux-gnu.ini -Dpython=disabled $(enabled tests man tool) &&
     ninja -C build/mipsel; then
    run_tests build/mipsel
  else
    status=1
  fi
}

# musl_build TARGET: the userland for TARGET, then the project against it. The GoogleTest suite
# needs a C++ runtime built for musl, so the C checks stand in for it (`c` suite), with the link
# shape and, for the devices' ABI, the float ABI of every binary of the build and its userland.
musl_build() {
  local target=$1
  local userland=build/userland-musl-$target build_dir=build/musl-$target
  if ! cross/musl/prepare-userland.sh "$target" "$userland" build/musl-sources; then
    status=1
    return
  fi
  if configure "$build_dir" --cross-file "$userland/userland.ini" --cross-file "cross/musl/$target.ini" \
       -Dtests=disabled -Dbench=disabled -Dman=disabled -Dpython=disabled && ninja -C "$build_dir"; then
    run_tests "$build_dir" --suite c --suite musl
  else
    status=1
  fi
}

# The scripts install what they need themselves: that is part of what runs here. Each one's output
# goes to a log of its own beside the clone; a failure shows its end.
SCRIPTS=(
  "scripts/run-example.sh"
  "bench/run.sh --quick"
  "bench/tool-vs-git-config.sh --quick"
  "bench/lock-and-sync.sh --quick"
)
stage_scripts() {
  local clone=build/scripts/clone results=build/summary-scripts.json
  rm -rf build/scripts
  mkdir -p build/scripts
  : > "$results"
  logs+=("$results")
  if ! git clone --quiet --no-local . "$clone"; then
    status=1
    return
  fi
  local script log result
  for script in "${SCRIPTS[@]}"; do
    log=build/scripts/$(echo "${script%% *}" | tr / _).log
    echo "--- bash $script"
    # shellcheck disable=SC2086 # the script's name, then its arguments
    if (cd "$clone" && bash $script) > "$log" 2>&1; then
      result=OK
    else
      result=FAIL
      status=1
      tail -n 30 "$log"
    fi
    echo "$result (log: $log)"
    python3 -c 'import json, sys; print(json.dumps({"name": sys.argv[1], "result": sys.argv[2]}))' \
      "$script" "$result" >> "$results"
  done
}

# The power is cut by shutting the file system of a loop device down, and what the disk held at that
# moment (a copy of the image) is mounted next on a fresh loop device, in a mount namespace of the
# stage's own (power_cut/real_cuts.py); each file system and scenario counts as one test in the
# summary, a skip with the reason it prints. About a minute.
stage_powercut_real() {
  local results=build/summary-powercut-real.json
  : > "$results"
  logs+=("$results")
  if build_native; then
    python3 tests/power_cut/real_cuts.py --tool build/native/tools/vexlo-param \
      --recorder build/native/tests/libpower_cut_recorder.so --results "$results" || status=1
  else
    status=1
  fi
}

stage_musl() {
  musl_build x86_64
  musl_build mipsel-sf
}

for name in "${selected[@]}"; do
  stage "$name"
  # shellcheck disable=SC2086 # a list of package names
  install_missing_packages ${STAGE_PACKAGES[$name]}
  "stage_${name//-/_}"
done

stage summary
python3 scripts/test-summary.py "${logs[@]}" || status=1
exit $status
