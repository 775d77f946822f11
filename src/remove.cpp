// Removing a key or a whole group: both exported removals and their worker, a frame over the
// shared change steps.

#include "assertion.h"
#include "change_frame.h"
#include "change_steps.h"
#include "errors.h"
#include "local_error.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {
// Removes every copy of @key from @group_name, or the whole group when @key is NULL, and rewrites
// the file with the permissions it already has.
gboolean remove_data_from_file(const gchar *filepath, const gchar *group_name, const gchar *key,
                               GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  auto remove = [&](GKeyFile *key_file, gboolean existed, ChangeOutcome *outcome,
                    GError **remove_error) -> gboolean {
    if (!existed) {
      report_path_file_does_not_exist(remove_error, filepath);
      return FALSE;
    }
    // Removing the first group makes the next one first, and the parser holds a first group to
    // stricter rules.
    if (key == NULL && is_start_group(key_file, group_name))
      outcome->encoding_check = EncodingCheck::kNeeded;
    LocalError inner;
    const gboolean removed = key != NULL
                                 ? remove_every_copy_of_key(key_file, group_name, key, &inner)
                                 : remove_group_and_its_comment(key_file, group_name, &inner);
    if (!removed) {
      report_removal_failure(remove_error, filepath, inner);
      return FALSE;
    }
    outcome->mode = KEEP_EXISTING_MODE;
    return TRUE;
  };
  return run_change(filepath, remove, error);
}

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" {

gboolean vexlo_remove_group(const gchar *filepath, const gchar *group_name, GError **error) {
  return remove_data_from_file(filepath, group_name, NULL, error);
}

gboolean vexlo_remove_key_from_group(const gchar *filepath, const gchar *group_name,
                                     const gchar *key, GError **error) {
  VEXLO_ASSERT(key);
  return remove_data_from_file(filepath, group_name, key, error);
}

}  // extern "C"
