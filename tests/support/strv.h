// A NULL-terminated array of strings, as the listings hand them out, as a vector to compare.
#ifndef VEXLO_TESTS_STRV_H
#define VEXLO_TESTS_STRV_H

#include <glib.h>

#include <string>
#include <vector>

inline std::vector<std::string> to_vector(gchar **strings) {
  std::vector<std::string> result;
  for (gchar **string = strings; *string; ++string)
    result.push_back(*string);
  return result;
}

#endif
