// The key listing that every call listing a group's keys shares.
#ifndef VEXLO_SRC_KEYS_H
#define VEXLO_SRC_KEYS_H

#include <glib.h>

#include "glib_holders.h"

namespace vexlo_utility {

// The keys of @group_name, which @key_file must hold, in file order and each once, where it first
// stands; their number goes to @ret_count.
StrvPtr list_keys_once(GKeyFile *key_file, const gchar *group_name, gsize *ret_count);

}  // namespace vexlo_utility

#endif
