// What the calls listing a group's keys share: the load of a file that must hold the group, and
// the listing itself.
#ifndef VEXLO_SRC_KEYS_OF_GROUP_H
#define VEXLO_SRC_KEYS_OF_GROUP_H

#include <glib.h>

#include "load.h"
#include "glib_holders.h"

namespace vexlo_utility {

// @filepath loaded, holding @group_name, or empty after reporting a missing file ("%s file does
// not exist"), a failed load or a missing group.
KeyFilePtr load_file_with_group(const gchar *filepath, const gchar *group_name, GError **error);

// The keys of @group_name, which @key_file must hold, in file order and each once, where it first
// stands; their number goes to @ret_count.
StrvPtr list_keys_once(GKeyFile *key_file, const gchar *group_name, gsize *ret_count);

}  // namespace vexlo_utility

#endif
