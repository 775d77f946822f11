// Applying a list of changes, in any groups, to one file in a single write.

#include "assertion.h"
#include "change_frame.h"
#include "change_steps.h"
#include "enum_value.h"
#include "errors.h"
#include "load.h"
#include "keyfile_text.h"
#include "local_error.h"
#include "names.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

gboolean check_mode_policy(gint mode_policy, gint mode, GError **error) {
  switch (mode_policy) {
    case VEXLO_MODE_POLICY_DEFAULT:
    case VEXLO_MODE_POLICY_KEEP:
      return TRUE;
    case VEXLO_MODE_POLICY_GIVEN:
      if (mode > 0)
        return TRUE;
      report_invalid_mode(error, mode);
      return FALSE;
  }
  report_invalid_mode_policy(error, mode_policy);
  return FALSE;
}

// The mode that the write is given. A new file has no mode to keep.
gint mode_to_write(gint mode_policy, gint mode, gboolean file_existed) {
  switch (mode_policy) {
    case VEXLO_MODE_POLICY_GIVEN:
      return mode;
    case VEXLO_MODE_POLICY_KEEP:
      return file_existed ? KEEP_EXISTING_MODE : VEXLO_DEFAULT_FILE_MODE;
    case VEXLO_MODE_POLICY_DEFAULT:
      break;
  }
  return VEXLO_DEFAULT_FILE_MODE;
}

// The changes of one call, applied in turn to the file in memory.
class ChangeApplier {
 public:
  ChangeApplier(const gchar *filepath, GKeyFile *key_file, gboolean file_existed)
      : filepath_(filepath), key_file_(key_file), file_existed_(file_existed) {}

  gboolean apply(const VexloChange &change, GError **error) {
    const gint kind = stored_value(change.kind);
    switch (kind) {
      case VEXLO_CHANGE_SET:
        return set(change, error);
      case VEXLO_CHANGE_REMOVE_KEY:
      case VEXLO_CHANGE_REMOVE_GROUP:
        return remove(change, error);
    }
    report_invalid_change_kind(error, kind);
    return FALSE;
  }

  EncodingCheck encoding_check() const { return encoding_check_; }
  // Whether every change stored the value its key already had (none removed anything).
  bool values_unchanged() const { return values_unchanged_; }

 private:
  // As the writers' worker takes one pair.
  gboolean set(const VexloChange &change, GError **error) {
    const gchar *group_name = change.group_name;
    const gchar *key = change.key;
    const GType value_type = change.type;
    VEXLO_ASSERT(group_name);
    VEXLO_ASSERT(key);
    if (!is_valid_group_name(group_name)) {
      report_invalid_group_name(error, group_name);
      return FALSE;
    }
    if (!is_valid_key_name(key)) {
      report_invalid_key_name(error, key);
      return FALSE;
    }
    VEXLO_ASSERT(value_type != G_TYPE_INVALID);
    // Each change may name another group, and the next may remove what a new key would be
    // placed by, so a new key is placed at once.
    AppliedPairs applied;
    if (!apply_pair(key_file_, group_name, key, value_type, change.value, &applied, error))
      return FALSE;
    applied.new_keys.place_noted_keys(key_file_);
    values_unchanged_ = values_unchanged_ && applied.values_unchanged;
    if (applied.encoding_check == EncodingCheck::kNeeded)
      encoding_check_ = EncodingCheck::kNeeded;
    return TRUE;
  }

  // As the removals' worker removes. What is not there, in a file that does not exist, is
  // reported as the removals report a missing file.
  gboolean remove(const VexloChange &change, GError **error) {
    const gchar *group_name = change.group_name;
    VEXLO_ASSERT(group_name);
    values_unchanged_ = false;
    LocalError inner;
    gboolean removed;
    if (stored_value(change.kind) == VEXLO_CHANGE_REMOVE_KEY) {
      const gchar *key = change.key;
      VEXLO_ASSERT(key);
      removed = remove_every_copy_of_key(key_file_, group_name, key, &inner);
    } else {
      // Removing the first group makes the next one first.
      if (is_start_group(key_file_, group_name))
        encoding_check_ = EncodingCheck::kNeeded;
      removed = remove_group_and_its_comment(key_file_, group_name, &inner);
    }
    if (removed)
      return TRUE;
    if (file_existed_)
      report_removal_failure(error, filepath_, inner);
    else
      report_path_file_does_not_exist(error, filepath_);
    return FALSE;
  }

  const gchar *filepath_;
  GKeyFile *key_file_;
  gboolean file_existed_;
  EncodingCheck encoding_check_ = EncodingCheck::kNotNeeded;
  bool values_unchanged_ = true;
};

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

// Every change is applied to the one key file in memory before anything is written, so a refused
// change returns before the write and the file stays as it was.
extern "C" gboolean vexlo_apply_changes(const gchar *filepath, const VexloChange *changes,
                                        gsize n_changes, VexloModePolicy mode_policy, gint mode,
                                        gsize *refused_change, GError **error) {
  const gint policy = stored_value(mode_policy);
  if (!check_mode_policy(policy, mode, error))
    return FALSE;
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(changes != NULL || n_changes == 0);
  auto apply_all = [&](GKeyFile *key_file, gboolean file_existed, ChangeOutcome *outcome,
                       GError **change_error) -> gboolean {
    ChangeApplier list(filepath, key_file, file_existed);
    for (gsize i = 0; i < n_changes; ++i) {
      if (!list.apply(changes[i], change_error)) {
        if (refused_change != NULL)
          *refused_change = i;
        return FALSE;
      }
    }
    outcome->mode = mode_to_write(policy, mode, file_existed);
    outcome->encoding_check = list.encoding_check();
    outcome->values_unchanged = list.values_unchanged();
    return TRUE;
  };
  return run_change(filepath, apply_all, error);
}
