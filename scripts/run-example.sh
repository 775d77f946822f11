#!/usr/bin/env bash
# Builds the library, its companion, the example and the command-line tool, runs the example on a
# fresh file, then shows the tool at work on a copy of a sample file.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh
install_missing_packages "${BUILD_PACKAGES[@]}"

[ -f build/native/build.ninja ] || meson setup build/native
ninja -C build/native
./build/native/examples/params_demo "$@"

tool=$PWD/build/native/tools/vexlo-param
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tools/sample.conf "$work/device.conf"
cd "$work"

# show ARGS...: prints the command as a script would write it, then runs it in the C locale, as
# init scripts do, and names a failure's exit status.
show() {
  printf '\n$ vexlo-param'
  printf ' %q' "$@"
  printf '\n'
  local status=0
  LC_ALL=C "$tool" "$@" || status=$?
  [ $status -eq 0 ] || echo "(exit status $status)"
}

echo
echo "vexlo-param on a copy of tools/sample.conf:"
show groups device.conf
show get device.conf network host port
show set device.conf network host=sensor-8 --int port=8443 --bool dhcp=false
show get --shell device.conf network host port dhcp
show get --type=double device.conf calibration gain
show get device.conf calibration label
show get device.conf network proxy
show get --default=none device.conf network proxy
show set device.conf network --int port=80x
show remove device.conf calibration
printf '\n$ cat device.conf\n'
cat device.conf
