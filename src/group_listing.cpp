// Listing the groups of a parameter file.

#include "assertion.h"
#include "errors.h"
#include "load.h"
#include "vexlo_utility.h"

using namespace vexlo_utility;

// Loads the key file and hands its group names to the caller, who frees the array with
// g_strfreev(); @length may be NULL.
extern "C" gboolean vexlo_get_all_groups(const gchar *filepath, gchar ***groups, gsize *length,
                                         GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(groups);
  KeyFilePtr key_file(load_existing_file(filepath, report_path_file_does_not_exist, error));
  // The load has already reported into @error, an absent file included; @groups stays unset.
  if (!key_file)
    return FALSE;
  *groups = g_key_file_get_groups(key_file.get(), length);
  return TRUE;
}
