#!/bin/sh
# Builds the library and the tool for mipsel as a firmware team would with its own SDK: the cross
# file cross/sdk-example.ini (compilers, flags, -rpath-link into the sysroot; not the project's
# own cross file) and pkg-config pointed into the sysroot by PKG_CONFIG_SYSROOT_DIR and
# PKG_CONFIG_LIBDIR. Then checks what came out: MIPS32r2 ELF, the library's and the tool's link
# shape, and the tool at work under qemu-mipsel.
# Usage: check_sdk_cross_build.sh SOURCE_ROOT SYSROOT WORK_DIR MESON
set -u
source_root=$1
sysroot=$2
work=$3
meson=$4
tests=$source_root/tests
fail() { echo "FAIL: $*"; exit 1; }

# build_and_check SYSROOT NAME
build_and_check() {
  root=$1
  build=$work/$2
  sed "s|^sysroot = .*|sysroot = '$root'|" "$source_root/cross/sdk-example.ini" >"$build.ini"
  grep -q "^sysroot = '$root'\$" "$build.ini" || fail "cross/sdk-example.ini names no sysroot constant"
  PKG_CONFIG_SYSROOT_DIR=$root \
  PKG_CONFIG_LIBDIR=$root/usr/lib/mipsel-linux-gnu/pkgconfig:$root/usr/share/pkgconfig \
    "$meson" setup "$build" "$source_root" --cross-file "$build.ini" \
      -Dtests=disabled -Dbench=disabled -Dman=disabled -Dtool=enabled >"$build.setup.log" 2>&1 ||
    { cat "$build.setup.log"; fail "meson setup with the SDK's cross file failed"; }
  grep -E 'tool *:' "$build.setup.log" | head -1
  "$meson" compile -C "$build" -j 4 >"$build.compile.log" 2>&1 ||
    { cat "$build.compile.log"; fail "the build with the SDK's cross file failed"; }

  library=$build/src/libvexlo_utility.so
  tool=$build/tools/vexlo-param
  sh "$tests/check_elf_target.sh" "$library" hard || fail "the library is not for the target"
  sh "$tests/check_link_shape.sh" "$library" "$source_root/src/vexlo_utility.map" \
    "$source_root/include/vexlo_utility.h" ||
    fail "the library's link shape"
  sh "$tests/check_tool_link.sh" "$tool" || fail "the tool's link shape"

  # The tool at work on the target, with the cross toolchain's C library and the sysroot's GLib
  # (the tool finds the library by its build run path).
  libc=$(mipsel-linux-gnu-gcc -print-file-name=libc.so.6)
  file=$build/device.conf
  run_on_target() {
    qemu-mipsel -L "$(dirname "$(dirname "$libc")")" \
      -E LD_LIBRARY_PATH="$root/usr/lib/mipsel-linux-gnu:$root/lib/mipsel-linux-gnu" "$@"
  }
  run_on_target "$tool" set "$file" network host=sensor-7 --int port=8080 ||
    fail "the tool's set fails"
  output=$(run_on_target "$tool" get "$file" network host port) || fail "the tool's get fails"
  [ "$output" = "sensor-7
8080" ] || fail "the tool's get printed '$output'"
  echo "built for mipsel with the SDK-style cross file; the tool works"
}

rm -rf "$work"
mkdir -p "$work"
build_and_check "$sysroot" sdk
