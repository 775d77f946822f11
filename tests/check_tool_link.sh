#!/bin/sh
# Checks the link shape of the built vexlo-param: it loads the library, its companion, GLib and the
# C library and nothing else (no C++ runtime, no GObject, no libffi), references no symbol of the
# C++ runtime, carries no libffi inside either, and calls the library through its array calls
# only, never through a variadic one: a list learnt from the command line needs no call built at
# run time.
# Usage: check_tool_link.sh TOOL
set -u
tool=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

[ -f "$tool" ] || { echo "FAIL: no tool at $tool"; exit 1; }
dynamic=$(readelf --dynamic --wide "$tool") || { echo "FAIL: readelf cannot read $tool"; exit 1; }
symbols=$(readelf --dyn-syms --wide "$tool")
all_symbols=$(readelf --syms --wide "$tool")

needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
expected="libvexlo_utility.so.0 libmirelo_file.so.0 libglib-2.0.so.0"
for name in $needed; do
  case "$name" in
    libvexlo_utility.so.*|libmirelo_file.so.*|libglib-2.0.so.*|libc.so.*|ld-linux*.so.*|ld.so.*) ;;
    *) fail "NEEDED names $name" ;;
  esac
done
for name in $expected; do
  echo "$needed" | grep -qx "$name" || fail "$name is not NEEDED"
done

# Columns of --dyn-syms and --syms: Num Value Size Type Bind Vis Ndx Name
undefined=$(echo "$symbols" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
# __cxa_finalize and __cxa_atexit belong to the C library itself.
runtime=$(echo "$undefined" | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -vx -E '__cxa_(finalize|atexit)' || true)
[ -z "$runtime" ] || fail "C++ runtime symbols referenced: $(echo $runtime)"
ffi=$(echo "$all_symbols" | awk '$8 ~ /^ffi_/ { sub(/@.*/, "", $8); print $8 }' | sort -u)
[ -z "$ffi" ] || fail "libffi is linked in: $(echo $ffi)"
variadic=$(echo "$undefined" | grep -x -E 'vexlo_get_key_value_pairs_from_group|vexlo_set_group_name_and_key_value_pairs(_mode)?' || true)
[ -z "$variadic" ] || fail "the tool calls the library's variadic calls: $(echo $variadic)"

[ $status -eq 0 ] && echo "$(basename "$tool") needs only: $(echo $needed)"
exit $status
