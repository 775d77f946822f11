// ArgList: the typed list of a call, read by the helpers that take its values one by one.
#ifndef VEXLO_SRC_ARG_LIST_H
#define VEXLO_SRC_ARG_LIST_H

#include <stdarg.h>

namespace vexlo_utility {

// A copy of a variadic argument list that helpers read through a reference, so that every va_arg
// advances the one list; ended on every path out of the call.
struct ArgList {
  explicit ArgList(va_list source) { va_copy(list, source); }
  ArgList(const ArgList &) = delete;
  ArgList &operator=(const ArgList &) = delete;
  ~ArgList() { va_end(list); }

  va_list list;
};

}  // namespace vexlo_utility

#endif
