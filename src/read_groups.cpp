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

// The file as one version, or empty: after reporting into @error, or, when the file does not exist
// and @flags keep the defaults, with @ret_absent set and nothing reported. The presence test and
// the load are made here rather than through load_existing_file(), so that the absence is known
// without looking at an error the caller may not have asked for.
KeyFilePtr load_if_present(const gchar *filepath, gint flags, bool *ret_absent,
                           GError **error) {
  *ret_absent = false;
  ReadTarget found;
  switch (file_exists(filepath, &found, error)) {
    case Presence::kPresent:
      return load_key_file(filepath, found, error);
    case Presence::kAbsent:
      if (keeps_defaults(flags))
        *ret_absent = true;
      else
        report_file_path_does_not_exist(error, filepath);
      break;
    case Presence::kFailed:
      break;
  }
  return nullptr;
}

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
  KeyFilePtr key_file(load_if_present(filepath, flags, &absent, error));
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
