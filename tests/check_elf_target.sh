#!/bin/sh
# Checks that a built library is for the target: ELF32, little endian, MIPS, MIPS32 release 2, and
# the floating-point ABI named (hard or soft).
# Usage: check_elf_target.sh LIBRARY hard|soft
set -u
library=$1
float_abi=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

header=$(readelf --file-header "$library") || { echo "FAIL: readelf cannot read $library"; exit 1; }
attributes=$(readelf --arch-specific "$library")

echo "$header" | grep -Eq 'Class:[[:space:]]+ELF32$' || fail "not ELF32"
echo "$header" | grep -Eq 'Data:.*little endian' || fail "not little endian"
echo "$header" | grep -Eq 'Machine:[[:space:]]+MIPS' || fail "not MIPS"
echo "$header" | grep -Eq 'Flags:.*mips32r2' || fail "not MIPS32 release 2"
echo "$attributes" | grep -Eq 'ISA: MIPS32r2' || fail "ABI flags do not say MIPS32r2"
case "$float_abi" in
  soft) echo "$attributes" | grep -Eq 'FP ABI: Soft float' || fail "FP ABI is not soft float" ;;
  hard) echo "$attributes" | grep -Eq 'FP ABI: Hard float' || fail "FP ABI is not hard float" ;;
  *) fail "unknown float ABI '$float_abi'" ;;
esac

[ $status -eq 0 ] && echo "$(basename "$library") is ELF32 little-endian MIPS32r2, $float_abi float"
exit $status
