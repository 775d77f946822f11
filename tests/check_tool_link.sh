#!/bin/sh
# Checks the link shape of the built vexlo-param: it loads the library, its companion, GLib and the
# C library and nothing else (no C++ runtime, no GObject), and references no symbol of the C++
# runtime. libffi is linked in (FFI static: no libffi among NEEDED, no ffi_ symbol left for load
# time) or, where the build found only the shared library (FFI shared), NEEDED names it.
# Usage: check_tool_link.sh TOOL static|shared
set -u
tool=$1
ffi_linkage=${2:-static}
status=0
fail() { echo "FAIL: $*"; status=1; }

case "$ffi_linkage" in
  static|shared) ;;
  *) echo "FAIL: libffi linkage '$ffi_linkage' is neither static nor shared"; exit 1 ;;
esac
[ -f "$tool" ] || { echo "FAIL: no tool at $tool"; exit 1; }
dynamic=$(readelf --dynamic --wide "$tool") || { echo "FAIL: readelf cannot read $tool"; exit 1; }
symbols=$(readelf --dyn-syms --wide "$tool")

needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
expected="libvexlo_utility.so.0 libmirelo_file.so.0 libglib-2.0.so.0"
for name in $needed; do
  case "$name" in
    libvexlo_utility.so.*|libmirelo_file.so.*|libglib-2.0.so.*|libc.so.*|ld-linux*.so.*|ld.so.*) ;;
    libffi.so.*) [ "$ffi_linkage" = shared ] || fail "NEEDED names $name: libffi is not linked in" ;;
    *) fail "NEEDED names $name" ;;
  esac
done
for name in $expected; do
  echo "$needed" | grep -qx "$name" || fail "$name is not NEEDED"
done
if [ "$ffi_linkage" = shared ]; then
  echo "$needed" | grep -q '^libffi\.so\.' || fail "the build linked the shared libffi, but NEEDED does not name it"
fi

# Columns of --dyn-syms: Num Value Size Type Bind Vis Ndx Name
undefined=$(echo "$symbols" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
# __cxa_finalize and __cxa_atexit belong to the C library itself.
runtime=$(echo "$undefined" | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -vx -E '__cxa_(finalize|atexit)' || true)
[ -z "$runtime" ] || fail "C++ runtime symbols referenced: $(echo $runtime)"
ffi=$(echo "$undefined" | grep -E '^ffi_' || true)
if [ "$ffi_linkage" = static ]; then
  [ -z "$ffi" ] || fail "libffi is not linked in: $(echo $ffi) left for load time"
else
  [ -n "$ffi" ] || fail "the build linked the shared libffi, but no ffi_ symbol is left for load time"
fi

[ $status -eq 0 ] && echo "$(basename "$tool") needs only: $(echo $needed) (libffi $ffi_linkage)"
exit $status
