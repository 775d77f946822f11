#!/usr/bin/env bash
# Builds everything and runs the whole test suite: natively, and for the 32-bit little-endian MIPS
# target under qemu-mipsel. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}"

status=0
suites=()

# run_suite NAME BUILD_DIR [MESON_SETUP_ARGS...]: configures once, builds and runs the suite.
run_suite() {
  local name=$1 build_dir=$2
  shift 2
  echo "=== $name ($build_dir)"
  suites+=("$build_dir")
  if [ ! -f "$build_dir/build.ninja" ]; then
    meson setup "$build_dir" "$@" || { status=1; return; }
  fi
  ninja -C "$build_dir" || { status=1; return; }
  meson test -C "$build_dir" --print-errorlogs --num-processes "$(nproc)" || status=1
}

run_suite native build/native

cross/prepare-sysroot.sh build/sysroot-mipsel
run_suite mipsel build/mipsel \
  --cross-file build/sysroot-mipsel/sysroot.ini --cross-file cross/mipsel-linux-gnu.ini

python3 scripts/test-summary.py "${suites[@]}" || status=1
exit $status
