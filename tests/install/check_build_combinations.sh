#!/bin/sh
# Builds the project in each combination of optional parts that the README names, each in a fresh
# build directory of its own, and runs what that build has to run. A part that needs something of
# another part fails here.
# Usage: check_build_combinations.sh SOURCE_ROOT WORK_DIR MESON CC CXX
set -u
source_root=$1
work=$2
meson=$3
cc=$4
cxx=$5
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"

# combination NAME OPTION...: set up, build and test one combination. The install checks are not
# run inside it: this check is one of them.
combination() {
  name=$1
  shift
  dir=$work/$name
  echo "== $name: $*"
  CC=$cc CXX=$cxx "$meson" setup "$dir" "$source_root" "$@" >"$work/$name-setup.log" 2>&1 ||
    { cat "$work/$name-setup.log"; fail "$name: meson setup $* failed"; }
  sed -n '/Optional parts/,/^$/p' "$work/$name-setup.log"
  "$meson" compile -C "$dir" -j 4 >"$work/$name-compile.log" 2>&1 ||
    { tail -n 40 "$work/$name-compile.log"; fail "$name: the build failed"; }
  "$meson" test -C "$dir" --no-rebuild --no-suite install --num-processes 4 --print-errorlogs \
    >"$work/$name-test.log" 2>&1 ||
    { cat "$work/$name-test.log"; fail "$name: its tests failed"; }
  grep -E '^(Ok|Fail|Skipped):' "$work/$name-test.log"
}

# has_test NAME TEST: the last combination's build runs TEST.
has_test() {
  "$meson" test -C "$work/$1" --list 2>/dev/null | sed 's/.* \/ //' | grep -qx "$2" ||
    fail "$1: no test $2"
}

# The library alone: GLib and the compilers, no optional part.
combination library_alone -Dtests=disabled -Dbench=disabled -Dman=disabled -Dtool=disabled
has_test library_alone c_round_trip
[ ! -e "$work/library_alone/tools/vexlo-param" ] || fail "library_alone: the tool was built"

# The library's tests without the tool: the power-cut proof of the library's writes among them.
combination tests_without_tool -Dtool=disabled -Dtests=enabled -Dbench=disabled -Dman=disabled
has_test tests_without_tool power_cut
has_test tests_without_tool read

# Everything but the tests, as a firmware build has it.
combination no_tests -Dtests=disabled
has_test no_tests example

echo "every combination builds and passes"
