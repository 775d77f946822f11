// Reading the records of several groups from one load of the file, so that every group is read
// from the same version of it.

#include "assertion.h"
#include "enum_value.h"
#include "errors.h"
#include "load.h"
#include "glib_holders.h"
#include "read.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

constexpr gint kKnownReadFlags = VEXLO_READ_FLAGS_KEEP_DEFAULTS;

bool keeps_defaults(gint flags) { return (flags & VEXLO_READ_FLAGS_KEEP_DEFAULTS) != 0; }

// Takes back the strings that the first @count groups, all read in full, handed out.
void take_back_groups(GKeyFile *key_file, const VexloGroupReads *groups, gsize count) {
  for (gsize i = 0; i < count; ++i)
    take_back_record_strings(key_file, groups[i].group_name, groups[i].reads, groups[i].n_reads);
}

// Reads one group of the list; a missing group is skipped when @flags keep the defaults.
gboolean read_one_group(GKeyFile *key_file, const gchar *filepath, const VexloGroupReads &group,
                        gint flags, gsize *ret_refused_read, GError **error) {
  const gchar *group_name = group.group_name;
  VEXLO_ASSERT_IN("vexlo_get_values_from_groups", group_name);
  VEXLO_ASSERT_IN("vexlo_get_values_from_groups", group.reads != NULL || group.n_reads == 0);
  if (!g_key_file_has_group(key_file, group_name)) {
    if (keeps_defaults(flags))
      return TRUE;
    report_group_not_found(error, group_name, filepath);
    return FALSE;
  }
  return read_records(key_file, "vexlo_get_values_from_groups", group_name, group.reads,
                      group.n_reads, ret_refused_read, error);
}

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" gboolean vexlo_get_values_from_groups(const gchar *filepath,
                                                 const VexloGroupReads *groups, gsize n_groups,
                                                 VexloReadFlags read_flags, gsize *refused_group,
                                                 gsize *refused_read, GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(groups != NULL || n_groups == 0);
  const gint flags = stored_value(read_flags);
  if ((flags & ~kKnownReadFlags) != 0) {
    report_invalid_read_flags(error, flags);
    return FALSE;
  }
  bool absent = false;
  KeyFilePtr key_file(keeps_defaults(flags)
                          ? load_file_if_present(filepath, &absent, error)
                          : load_existing_file(filepath, report_file_path_does_not_exist, error));
  if (!key_file)
    return absent;
  for (gsize index = 0; index < n_groups; ++index) {
    if (!read_one_group(key_file.get(), filepath, groups[index], flags, refused_read, error)) {
      // The strings are the caller's when it cannot learn of the failure.
      if (error != NULL && *error != NULL)
        take_back_groups(key_file.get(), groups, index);
      if (refused_group != NULL)
        *refused_group = index;
      return FALSE;
    }
  }
  return TRUE;
}
