#!/bin/sh
# Installs the project into a temporary prefix, as a user would, and uses it from outside: builds a
# C and a C++ program with nothing but pkg-config's flags (and the prefix's library directory as
# their run path), runs them, and runs the installed tool without LD_LIBRARY_PATH, also after the
# whole prefix has been moved elsewhere; with the man pages, the program of vexlo_utility(3)'s
# EXAMPLE, pasted from the page as man shows it and built and run with its commands.
# Usage: check_install.sh SOURCE_ROOT WORK_DIR MESON CC CXX TOOL MAN
#   TOOL and MAN are enabled or disabled, as the calling build has them.
set -u
source_root=$1
work=$2
meson=$3
cc=$4
cxx=$5
tool=$6
man=$7
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
unset LD_LIBRARY_PATH
CC=$cc CXX=$cxx "$meson" setup "$work/build" "$source_root" --prefix="$prefix" \
  -Dtests=disabled -Dbench=disabled -Dtool="$tool" -Dman="$man" >"$work/setup.log" 2>&1 ||
  { cat "$work/setup.log"; fail "meson setup with --prefix=$prefix failed"; }
"$meson" compile -C "$work/build" -j 4 >"$work/compile.log" 2>&1 ||
  { cat "$work/compile.log"; fail "the build failed"; }
"$meson" install -C "$work/build" --quiet || fail "meson install failed"

pc=$(find "$prefix" -name vexlo_utility.pc) 
[ -n "$pc" ] || fail "no vexlo_utility.pc installed under $prefix"
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=$libdir/pkgconfig
cflags=$(pkg-config --cflags vexlo_utility) || fail "pkg-config --cflags vexlo_utility failed"
libs=$(pkg-config --libs vexlo_utility) || fail "pkg-config --libs vexlo_utility failed"
echo "pkg-config: $cflags $libs"

# A caller links what it calls (GLib) and what the library binds to at load time (the
# companion), and nothing that only the headers need.
for flag in -lvexlo_utility -lmirelo_file -lglib-2.0; do
  echo " $libs " | grep -q -- " $flag " || fail "pkg-config --libs lacks $flag: $libs"
done
for flag in $libs; do
  case "$flag" in
    -L*|-lvexlo_utility|-lmirelo_file|-lglib-2.0) ;;
    *) fail "pkg-config --libs gives $flag, which a caller does not call: $libs" ;;
  esac
done

file=$work/device.conf
expected='sensor-7 8080 5 1.0'
# shellcheck disable=SC2086 # the flags are words
$cc -std=c99 -pedantic -Wall -Wextra -Werror $cflags "$here/program.c" -o "$work/program" \
  $libs -Wl,-rpath,"$libdir" || fail "the C program does not build with pkg-config's flags"
$cxx -std=c++17 -Wall -Wextra -Werror $cflags "$here/program.cpp" -o "$work/program_cpp" \
  $libs -Wl,-rpath,"$libdir" || fail "the C++ program does not build with pkg-config's flags"
for program in program program_cpp; do
  needed=$(readelf --dynamic --wide "$work/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo "$needed" | grep -q gobject && fail "$program needs GObject: $(echo $needed)"
  rm -f "$file"
  output=$("$work/$program" "$file") || fail "$program fails: $output"
  [ "$output" = "$expected" ] || fail "$program printed '$output', not '$expected'"
  echo "$program: $output"
done

# The manual's EXAMPLE as man shows it to a reader (UTF-8, so that a dash or a quote turned into a
# typographic one would show): its program, built and run with the commands for a prefix of your
# own, pasted as they stand but for the prefix and the file.
if [ "$man" = enabled ]; then
  example=$work/man_example
  mkdir -p "$example"
  page=$(find "$prefix" -path '*/man3/vexlo_utility.3') && [ -n "$page" ] ||
    fail "no man3/vexlo_utility.3 installed under $prefix"
  LC_ALL=C.UTF-8 MANWIDTH=250 man -P cat -l "$page" >"$example/page.txt" 2>"$example/man.err" ||
    fail "man -l $page: $(cat "$example/man.err")"
  # example_block N: the Nth literal block of EXAMPLE, without the page's indentation. Text lines
  # stand 7 columns in, the blocks 11; a blank line inside a block belongs to it.
  example_block() {
    sed "s/.$(printf '\b')//g" "$example/page.txt" | awk -v wanted="$1" '
      /^EXAMPLE$/ { inside = 1; next }
      inside && /^[^ ]/ { exit }
      !inside { next }
      /^           / { if (!in_block) { block++; in_block = 1 } if (block == wanted) {
                         for (; blanks > 0; blanks--) print ""; print substr($0, 12) } next }
      /^ *$/ { if (in_block && block == wanted) blanks++; next }
      { in_block = 0; blanks = 0 }'
  }
  example_block 1 | sed "s|/etc/device.conf|$example/device.conf|g" >"$example/example.c"
  example_block 3 |
    sed -e "s|/opt/vexlo/lib/x86_64-linux-gnu|$libdir|g" -e "s|/opt/vexlo|$prefix|g" \
      >"$example/build.sh"
  grep -q '^int$' "$example/example.c" ||
    fail "EXAMPLE's first block is not the program: $(cat "$example/example.c")"
  grep -q 'rpath' "$example/build.sh" ||
    fail "EXAMPLE's third block is not the build for a prefix: $(cat "$example/build.sh")"
  not_ascii=$(LC_ALL=C grep -n '[^ -~]' "$example/example.c" "$example/build.sh")
  [ -z "$not_ascii" ] || fail "EXAMPLE shows other characters than ASCII: $not_ascii"
  output=$(cd "$example" && env -u PKG_CONFIG_PATH sh -e build.sh 2>&1) ||
    fail "EXAMPLE's commands for a prefix fail, pasted from man: $output"
  [ "$output" = "sensor-7:8080 up 5" ] || fail "EXAMPLE's program printed '$output'"
  echo "the manual's EXAMPLE builds and runs as man shows it: $output"
fi

if [ "$tool" = enabled ]; then
  installed_tool=$prefix/bin/vexlo-param
  [ -x "$installed_tool" ] || fail "no tool installed at $installed_tool"
  readelf --dynamic --wide "$installed_tool" | grep -E 'R(UN)?PATH' | grep -q '\$ORIGIN' ||
    fail "the installed tool's run path is not relative to it: $(readelf -d "$installed_tool" | grep PATH)"
  # The programs above wrote the file; the tool reads it and writes to it.
  check_tool() {
    "$1" set "$file" network --int port=9090 || fail "$1 set fails (exit $?)"
    output=$("$1" get "$file" network host port) || fail "$1 get fails (exit $?)"
    [ "$output" = "sensor-7
9090" ] || fail "$1 get printed '$output'"
    echo "$1 runs"
  }
  check_tool "$installed_tool"
  mv "$prefix" "$work/moved"
  check_tool "$work/moved/bin/vexlo-param"
fi
echo "installed into $prefix and used from outside"
