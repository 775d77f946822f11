#!/bin/sh
# Checks the link shape of a built libvexlo_utility: it defines exactly the exported names of its
# version script, needs nothing but the C library and the loader (glibc's, or musl's libc.so,
# which is its own loader), binds everything at load time, leaves GLib and the companion undefined
# (the companion's calls beyond its whole-file write weakly)
# and carries nothing of the C++ runtime; and the version script names exactly the functions that
# the public header exports.
# Usage: check_link_shape.sh LIBRARY VERSION_SCRIPT HEADER
set -u
library=$1
version_script=$2
header=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

[ -f "$library" ] || { echo "FAIL: no library at $library"; exit 1; }

symbols=$(readelf --dyn-syms --wide "$library") || { echo "FAIL: readelf cannot read $library"; exit 1; }
dynamic=$(readelf --dynamic --wide "$library")

# Columns of --dyn-syms: Num Value Size Type Bind Vis Ndx Name
defined=$(echo "$symbols" | awk '$5 ~ /GLOBAL|WEAK/ && $7 != "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
undefined=$(echo "$symbols" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
exported=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$version_script" | sort -u)

[ "$defined" = "$exported" ] ||
  fail "defined dynamic symbols differ from $version_script
  defined:  $(echo $defined)
  exported: $(echo $exported)"

# A declaration starts a line with VEXLO_PUBLIC; the function's name stands before its '('.
declared=$(sed -n 's/^VEXLO_PUBLIC [^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u)
[ -n "$declared" ] || fail "no VEXLO_PUBLIC declaration found in $header"
[ "$declared" = "$exported" ] ||
  fail "the functions of $header differ from $version_script
  declared: $(echo $declared)
  exported: $(echo $exported)"

needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for name in $needed; do
  case "$name" in
    libc.so|libc.so.*|ld-linux*.so.*|ld-musl-*.so.*|ld.so.*) ;;
    *) fail "NEEDED names $name" ;;
  esac
done
[ -n "$needed" ] || fail "no NEEDED entry at all (expected the C library)"

echo "$dynamic" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "not linked with -z now"

for name in g_key_file_load_from_data g_set_error mirelo_set_file_contents_with_sync_mode; do
  echo "$undefined" | grep -qx "$name" || fail "$name is not left undefined for load time"
done

# The companion's own calls beyond the whole-file write are bound only where the loaded companion
# has them (weak), so that the library also loads beside a companion that has that write alone;
# the whole-file write stays a strong reference.
weak_undefined=$(echo "$symbols" | awk '$7 == "UND" && $5 == "WEAK" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
companion_weak=$(echo "$weak_undefined" | grep '^mirelo_' || true)
expected_weak=$(printf '%s\n' mirelo_file_lock_at mirelo_file_lock_at_version mirelo_file_lock_get_found mirelo_file_lock_release mirelo_file_lock_replace \
                  mirelo_file_lock_set_mode)
[ "$companion_weak" = "$expected_weak" ] ||
  fail "the companion calls bound weakly differ
  weak:     $(echo $companion_weak)
  expected: $(echo $expected_weak)"
strong_companion=$(echo "$symbols" | awk '$7 == "UND" && $5 == "GLOBAL" && $8 ~ /^mirelo_/ { sub(/@.*/, "", $8); print $8 }' | sort -u)
[ "$strong_companion" = "mirelo_set_file_contents_with_sync_mode" ] ||
  fail "companion calls that must be present at load time: $(echo $strong_companion)"

# __cxa_finalize and __cxa_atexit belong to the C library itself.
runtime=$(echo "$undefined" | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -vx -E '__cxa_(finalize|atexit)' || true)
[ -z "$runtime" ] || fail "C++ runtime symbols referenced: $runtime"

[ $status -eq 0 ] && echo "link shape of $(basename "$library") is as promised"
exit $status
