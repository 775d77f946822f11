// The macro sample compiled as C++, where the macros check their arguments with overloads.
#define MACRO_LISTS_NAME(name) name##_cpp
#include "macro_lists.c"
