// Writing typed pairs into one group: both exported writers and their worker, a frame that takes
// the caller's typed list and stores each pair with the shared change steps.

#include <stdarg.h>

#include "arg_list.h"
#include "assertion.h"
#include "change_frame.h"
#include "change_steps.h"
#include "errors.h"
#include "names.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

// Fetches the value of @value_type from @pairs, with exactly the C type of its tag. An unsupported
// tag fetches nothing; ValueToStore::take() refuses it.
VexloValue fetch_param_value(GType value_type, ArgList &pairs) {
  VexloValue value;
  value.uint64 = 0;
  switch (value_type) {
    case G_TYPE_BOOLEAN:
      value.boolean = va_arg(pairs.list, gboolean);
      break;
    case G_TYPE_INT:
      value.integer = va_arg(pairs.list, gint);
      break;
    case G_TYPE_INT64:
      value.int64 = va_arg(pairs.list, gint64);
      break;
    case G_TYPE_UINT64:
      value.uint64 = va_arg(pairs.list, guint64);
      break;
    case G_TYPE_DOUBLE:
      value.number = va_arg(pairs.list, gdouble);
      break;
    case G_TYPE_STRING:
      value.string = va_arg(pairs.list, const gchar *);
      break;
    default:
      break;
  }
  return value;
}

// The worker of both writers: applies every pair to the file in memory, then writes it once. A
// refused pair returns before the write, so a failed call changes nothing on disk.
gboolean vexlo_set_group_name_and_key_value_pairs_handle(GError **error, const gchar *filepath,
                                                         gint mode, const gchar *group_name,
                                                         va_list args) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  if (!is_valid_group_name(group_name)) {
    report_invalid_group_name(error, group_name);
    return FALSE;
  }
  // Each run walks the caller's list afresh: a change is applied again when another writer got in
  // between its read and its lock.
  auto set_pairs = [&](GKeyFile *key_file, gboolean, ChangeOutcome *outcome,
                       GError **pair_error) -> gboolean {
    ArgList pairs(args);
    AppliedPairs applied;
    while (const gchar *key = va_arg(pairs.list, const gchar *)) {
      if (!is_valid_key_name(key)) {
        report_invalid_key_name(pair_error, key);
        return FALSE;
      }
      const GType value_type = va_arg(pairs.list, GType);
      VEXLO_ASSERT_IN("vexlo_set_group_name_and_key_value_pairs_handle",
                      value_type != G_TYPE_INVALID);
      if (!apply_pair(key_file, group_name, key, value_type, fetch_param_value(value_type, pairs),
                      &applied, pair_error))
        return FALSE;
    }
    applied.new_keys.place_noted_keys(key_file);
    outcome->mode = mode;
    outcome->encoding_check = applied.encoding_check;
    outcome->values_unchanged = applied.values_unchanged;
    return TRUE;
  };
  return run_change(filepath, set_pairs, error);
}

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" {

gboolean vexlo_set_group_name_and_key_value_pairs(GError **error, const gchar *filepath,
                                                  const gchar *group_name, ...) {
  va_list args;
  va_start(args, group_name);
  const gboolean written = vexlo_set_group_name_and_key_value_pairs_handle(
      error, filepath, VEXLO_DEFAULT_FILE_MODE, group_name, args);
  va_end(args);
  return written;
}

gboolean vexlo_set_group_name_and_key_value_pairs_mode(GError **error, const gchar *filepath,
                                                       gint mode, const gchar *group_name, ...) {
  if (mode <= 0) {
    report_invalid_mode(error, mode);
    return FALSE;
  }
  va_list args;
  va_start(args, group_name);
  const gboolean written =
      vexlo_set_group_name_and_key_value_pairs_handle(error, filepath, mode, group_name, args);
  va_end(args);
  return written;
}

}  // extern "C"
