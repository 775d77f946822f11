// The listing of a group's keys, each once, and the load of a file that must hold the group:
// what the calls that list a group's keys (with or without their values) share.

#include "keys_of_group.h"

#include <string.h>

#include "errors.h"
#include "glib_holders.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

// The names seen so far, in an open-addressed table of twice their number at least, so that a
// listing costs a hash and a probe or two per key: a general-purpose hash table would cost the
// listing several times what the key-file layer's own listing does.
class NameSet {
 public:
  explicit NameSet(gsize count)
      : mask_(capacity_for(count) - 1), slots_(new_array<const gchar *>(mask_ + 1)) {}

  // Adds @name; FALSE when it was there already.
  gboolean add(const gchar *name) {
    for (gsize slot = g_str_hash(name) & mask_;; slot = (slot + 1) & mask_) {
      if (slots_[slot] == NULL) {
        slots_[slot] = name;
        return TRUE;
      }
      if (strcmp(slots_[slot], name) == 0)
        return FALSE;
    }
  }

 private:
  static gsize capacity_for(gsize count) {
    gsize capacity = 8;
    while (capacity < 2 * count)
      capacity *= 2;
    return capacity;
  }

  gsize mask_;
  ArrayPtr<const gchar *> slots_;
};

// The key-file layer lists a key as often as the group's lines hold it (written twice, or in a
// second section of the group), but every lookup finds only one value for it: each name is kept
// once, where it first stands. The strings stay those of @keys, moved forward in place.
void keep_first_of_each_name(gchar **keys, gsize *length) {
  NameSet seen(*length);
  gsize kept = 0;
  for (gsize i = 0; keys[i] != NULL; ++i) {
    if (seen.add(keys[i]))
      keys[kept++] = keys[i];
    else
      g_free(keys[i]);
  }
  keys[kept] = NULL;
  *length = kept;
}

}  // namespace

KeyFilePtr load_file_with_group(const gchar *filepath, const gchar *group_name, GError **error) {
  KeyFilePtr key_file(load_existing_file(filepath, report_path_file_does_not_exist, error));
  if (key_file && !g_key_file_has_group(key_file.get(), group_name)) {
    report_group_not_found(error, group_name, filepath);
    return nullptr;
  }
  return key_file;
}

StrvPtr list_keys_once(GKeyFile *key_file, const gchar *group_name, gsize *ret_count) {
  StrvPtr names(g_key_file_get_keys(key_file, group_name, ret_count, NULL));
  keep_first_of_each_name(names.get(), ret_count);
  return names;
}

}  // namespace vexlo_utility

