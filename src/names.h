// The checks of group and key names: what the key-file format cannot hold as it is.
#ifndef VEXLO_SRC_NAMES_H
#define VEXLO_SRC_NAMES_H

#include <glib.h>

namespace vexlo_utility {

gboolean is_valid_group_name(const gchar *group_name);
gboolean is_valid_key_name(const gchar *key);

}  // namespace vexlo_utility

#endif
