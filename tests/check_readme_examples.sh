#!/bin/sh
# Runs the README's shell example of vexlo-param, as it stands there, with dash and with bash,
# on a file of its own: it must succeed on a fresh file and leave it as the example says, and
# stop with the tool's exit status (set -e) on a file that does not parse.
# Usage: check_readme_examples.sh README TOOL_DIRECTORY WORK_DIR
set -u
readme=$1
tool_dir=$2
work=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

rm -rf "$work"
mkdir -p "$work"
# The first sh block that calls vexlo-param set, with its file put in the work directory.
awk '/^```sh$/ { inside = 1; text = ""; next }
     /^```$/ && inside { inside = 0; if (text ~ /vexlo-param set/) { printf "%s", text; exit } }
     inside { text = text $0 "\n" }' "$readme" |
  sed "s|/etc/device.conf|$work/device.conf|g" > "$work/example.sh"
grep -q '^set -e$' "$work/example.sh" || { echo "FAIL: no example with set -e in $readme"; exit 1; }

expected_out='sensor-7
8080
host
port
dhcp'
expected_file='[network]
host=sensor-8
port=8080
mode=static
mtu=1400

[firewall]
open=443'

for shell in dash bash; do
  command -v "$shell" >/dev/null || { fail "no $shell to run the example with"; continue; }
  rm -f "$work/device.conf"
  out=$(PATH=$tool_dir:$PATH LC_ALL=C "$shell" "$work/example.sh" 2>"$work/stderr")
  code=$?
  [ $code -eq 0 ] || fail "$shell: the example exits $code: $(cat "$work/stderr")"
  [ "$out" = "$expected_out" ] || fail "$shell: the example prints
$out
where the README says
$expected_out"
  [ "$(cat "$work/device.conf" 2>/dev/null)" = "$expected_file" ] ||
    fail "$shell: the example leaves
$(cat "$work/device.conf" 2>/dev/null)"

  printf 'not a parameter file\n' > "$work/device.conf"
  out=$(PATH=$tool_dir:$PATH LC_ALL=C "$shell" "$work/example.sh" 2>"$work/stderr")
  code=$?
  [ $code -eq 4 ] || fail "$shell: on a file that does not parse the example exits $code, not 4"
  [ -z "$out" ] || fail "$shell: on a file that does not parse the example goes on and prints $out"
done

[ $status -eq 0 ] && echo "the README's example runs as it says with dash and bash"
exit $status
