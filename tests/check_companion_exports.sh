#!/bin/sh
# Checks what the built companion exports: exactly the names of its version script, which are
# exactly the functions its header declares with default visibility, under the versioned SONAME
# that programs record.
# Usage: check_companion_exports.sh LIBRARY VERSION_SCRIPT HEADER
set -u
library=$1
version_script=$2
header=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

[ -f "$library" ] || { echo "FAIL: no library at $library"; exit 1; }
symbols=$(readelf --dyn-syms --wide "$library") || { echo "FAIL: readelf cannot read $library"; exit 1; }

# Columns of --dyn-syms: Num Value Size Type Bind Vis Ndx Name
defined=$(echo "$symbols" | awk '$5 ~ /GLOBAL|WEAK/ && $7 != "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
exported=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$version_script" | sort -u)
[ -n "$exported" ] || fail "$version_script names no function"
[ "$defined" = "$exported" ] ||
  fail "defined dynamic symbols differ from $version_script
  defined:  $(echo $defined)
  exported: $(echo $exported)"

# A declaration starts a line with the visibility attribute; the function's name stands before
# its '('.
declared=$(sed -n 's/^__attribute__((visibility("default")))[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' \
  "$header" | sort -u)
[ "$declared" = "$exported" ] ||
  fail "the functions of $header differ from $version_script
  declared: $(echo $declared)
  exported: $(echo $exported)"

soname=$(readelf --dynamic --wide "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libmirelo_file.so.0 ] || fail "SONAME is '$soname', not libmirelo_file.so.0"

[ $status -eq 0 ] && echo "$(basename "$library") exports exactly: $(echo $exported)"
exit $status
