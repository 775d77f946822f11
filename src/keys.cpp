// Listing the keys of one group of a parameter file.

#include "assertion.h"
#include "errors.h"
#include "file_io.h"
#include "glib_holders.h"
#include "local_error.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

struct HashTableDeleter {
  void operator()(GHashTable *table) const { g_hash_table_destroy(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

// The key-file layer lists a key as often as the group's lines hold it (written twice, or in a
// second section of the group), but every lookup finds only one value for it: each name is kept
// once, where it first stands. The strings stay those of @keys, moved forward in place.
void keep_first_of_each_name(gchar **keys, gsize *length) {
  HashTablePtr seen(g_hash_table_new(g_str_hash, g_str_equal));
  gsize kept = 0;
  for (gsize i = 0; keys[i] != NULL; ++i) {
    if (g_hash_table_add(seen.get(), keys[i]))
      keys[kept++] = keys[i];
    else
      g_free(keys[i]);
  }
  keys[kept] = NULL;
  *length = kept;
}

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" gboolean vexlo_get_all_keys_from_group(const gchar *filepath, const gchar *group_name,
                                                  gchar ***keys, gsize *length, GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  VEXLO_ASSERT(keys);
  if (!file_exists(filepath)) {
    report_missing_file(error, filepath);
    return FALSE;
  }
  KeyFilePtr key_file(load_key_file(filepath, LoadPurpose::kRead, error));
  if (!key_file)
    return FALSE;
  if (!g_key_file_has_group(key_file.get(), group_name)) {
    report_group_not_found(error, group_name, filepath);
    return FALSE;
  }
  gsize count = 0;
  StrvPtr names(g_key_file_get_keys(key_file.get(), group_name, &count, NULL));
  keep_first_of_each_name(names.get(), &count);
  if (length != NULL)
    *length = count;
  *keys = names.release();
  return TRUE;
}
