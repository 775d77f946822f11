// The int a caller stored in one of the header's enumerations.
#ifndef VEXLO_SRC_ENUM_VALUE_H
#define VEXLO_SRC_ENUM_VALUE_H

#include <glib.h>
#include <string.h>

namespace vexlo_utility {

// A C caller may store any int in an enumeration, a value that C++ need not be able to load as the
// enumeration: each is read as the int it holds.
template <typename Enum>
gint stored_value(const Enum &value) {
  static_assert(sizeof(Enum) == sizeof(gint), "an enumeration of the header is an int");
  gint stored;
  memcpy(&stored, &value, sizeof stored);
  return stored;
}

}  // namespace vexlo_utility

#endif
