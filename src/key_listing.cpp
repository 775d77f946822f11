// Listing the keys of one group of a parameter file: the exported call, a frame over the listing.

#include "assertion.h"
#include "load.h"
#include "glib_holders.h"
#include "keys_of_group.h"
#include "vexlo_utility.h"

using namespace vexlo_utility;

extern "C" gboolean vexlo_get_all_keys_from_group(const gchar *filepath, const gchar *group_name,
                                                  gchar ***keys, gsize *length, GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  VEXLO_ASSERT(keys);
  KeyFilePtr key_file(load_file_with_group(filepath, group_name, error));
  if (!key_file)
    return FALSE;
  gsize count = 0;
  StrvPtr names(list_keys_once(key_file.get(), group_name, &count));
  if (length != NULL)
    *length = count;
  *keys = names.release();
  return TRUE;
}
