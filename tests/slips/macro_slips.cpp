// The macro slips compiled as C++, where the macros check their arguments with overloads.
#include "macro_slips.c"
