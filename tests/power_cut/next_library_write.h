// The next write the power-cut tests make in an explored state: a library write that must
// succeed, whatever the cut left beside the file.
#ifndef VEXLO_TESTS_POWER_CUT_NEXT_LIBRARY_WRITE_H
#define VEXLO_TESTS_POWER_CUT_NEXT_LIBRARY_WRITE_H

#include <glib.h>

#include <string>

#include "vexlo_utility.h"

namespace power_cut {

// Sets one key of @target; on failure FALSE, with the library's message in @ret_why.
inline bool write_once_more(const std::string &target, std::string *ret_why) {
  GError *error = nullptr;
  if (vexlo_set_group_name_and_key_value_pairs(&error, target.c_str(), "power_cut",
                                               VEXLO_SET_INT("next", 1), NULL))
    return true;
  *ret_why = error->message;
  g_error_free(error);
  return false;
}

}  // namespace power_cut

#endif
