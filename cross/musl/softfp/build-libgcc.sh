#!/usr/bin/env bash
# Builds a soft-float libgcc for o32 MIPS: the arithmetic that -msoft-float code calls (__adddf3,
# __muldf3, conversions and comparisons) from glibc's soft-fp sources and complex multiplication
# from complex.c, compiled -msoft-float, and
# the integer helpers of the cross toolchain's libgcc (64-bit division and the like).
#
# Usage: build-libgcc.sh GLIBC_SOFT_FP_DIR HARD_FLOAT_LIBGCC OUTPUT_ARCHIVE WORK_DIR
#
# Debian's cross libgcc is hard-float: its __adddf3 is one FPU instruction taking its operands in
# FPU registers, which soft-float callers never fill. Its integer helpers use no FPU register and
# are kept, without their hard-float tags, which would otherwise mark every binary that links one.
# A helper that touches an FPU register is left out, so that a link needing it fails instead.
set -euo pipefail
glibc=$(realpath "$1")
hard_libgcc=$(realpath "$2")
output=$(realpath -m "$3")
work=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
cross=mipsel-linux-gnu-

FLOAT_ROUTINES=(
  adddf3 addsf3 subdf3 subsf3 muldf3 mulsf3 divdf3 divsf3 negdf2 negsf2
  eqdf2 eqsf2 gedf2 gesf2 ledf2 lesf2 unorddf2 unordsf2
  extendsfdf2 truncdfsf2
  fixdfsi fixsfsi fixdfdi fixsfdi fixunsdfsi fixunssfsi fixunsdfdi fixunssfdi
  floatsidf floatsisf floatdidf floatdisf floatunsidf floatunsisf floatundidf floatundisf
)

rm -rf "$work"
mkdir -p "$work/soft" "$work/integer" "$(dirname "$output")"
for routine in "${FLOAT_ROUTINES[@]}"; do
  ${cross}gcc -march=mips32r2 -msoft-float -O2 -fPIC -fno-builtin -fvisibility=hidden \
    -I "$here" -I "$glibc/sysdeps/mips" -I "$glibc/stdlib" -I "$glibc/soft-fp" \
    -c "$glibc/soft-fp/$routine.c" -o "$work/soft/_$routine.o" &
done
${cross}gcc -march=mips32r2 -msoft-float -O2 -fPIC -fvisibility=hidden -c "$here/complex.c" \
  -o "$work/soft/_complex.o" &
wait

(cd "$work/integer" && ${cross}ar x "$hard_libgcc")
fpu_registers='\$f[0-9]|\b(mtc1|mfc1|mthc1|mfhc1|lwc1|swc1|ldc1|sdc1|cfc1|ctc1)\b'
for object in "$work"/integer/*.o; do
  name=$(basename "$object" .o)
  name=${name#_}
  if printf '%s\n' "${FLOAT_ROUTINES[@]}" mulsc3 muldc3 | grep -qx "$name" ||
     ${cross}objdump -d "$object" | grep -Eq "$fpu_registers"; then
    rm "$object"
  else
    ${cross}objcopy -R .gnu.attributes -R .MIPS.abiflags "$object"
  fi
done

rm -f "$output"
${cross}ar rcs "$output" "$work"/soft/*.o "$work"/integer/*.o
rm -rf "$work"
