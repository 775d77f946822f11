#!/usr/bin/env bash
# Builds the library, its companion and the example, then runs the example on a fresh file.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}"

[ -f build/native/build.ninja ] || meson setup build/native
ninja -C build/native
./build/native/examples/params_demo "$@"
