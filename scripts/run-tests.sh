#!/usr/bin/env bash
# Builds everything and runs the whole test suite; exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}"

status=0
[ -f build/build.ninja ] || meson setup build
ninja -C build
meson test -C build --print-errorlogs || status=1

python3 scripts/test-summary.py build
exit $status
