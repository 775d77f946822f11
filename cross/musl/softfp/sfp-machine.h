/* The soft-float arithmetic's machine description for o32 MIPS, little endian, as compiled for
 * the soft-float userland: glibc's description of the word sizes and NaNs, plus what glibc's own
 * headers would otherwise supply. Rounding is always to nearest and no exception flags are kept,
 * as musl's soft-float ABI has no floating-point environment. */
#ifndef VEXLO_SFP_MACHINE_H
#define VEXLO_SFP_MACHINE_H

#define __LITTLE_ENDIAN 1234
#define __BIG_ENDIAN 4321
#define __BYTE_ORDER __LITTLE_ENDIAN

#define strong_alias(name, aliasname) \
  extern __typeof (name) aliasname __attribute__ ((alias (#name)));

#include "mips32/sfp-machine.h"

#endif
