// Listing every key of one group with its value, from one load of the file: a listing followed by
// a read would parse the file twice, and a writer between the two could make them see different
// versions of it.

#include <utility>

#include "assertion.h"
#include "errors.h"
#include "load.h"
#include "glib_holders.h"
#include "keys_of_group.h"
#include "local_error.h"
#include "string_values.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

// The value of each of the @count @keys, as the reader reads it with G_TYPE_STRING, or empty after
// reporting the first one that cannot be read so, in the reader's words.
StrvPtr read_values_as_strings(GKeyFile *key_file, const gchar *group_name,
                               const gchar *const *keys, gsize count, GError **error) {
  StrvPtr values(g_new0(gchar *, count + 1));
  for (gsize i = 0; i < count; ++i) {
    LocalError inner;
    CharPtr value(g_key_file_get_string(key_file, group_name, keys[i], inner.out()));
    if (inner.is_set()) {
      report_param_value_failure(error, keys[i], group_name, inner);
      return nullptr;
    }
    values.get()[i] = strip_enclosing_quotes(std::move(value)).release();
  }
  return values;
}

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" gboolean vexlo_get_all_key_value_pairs_from_group(const gchar *filepath,
                                                             const gchar *group_name,
                                                             gchar ***keys, gchar ***values,
                                                             gsize *length, GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  VEXLO_ASSERT(keys);
  VEXLO_ASSERT(values);
  KeyFilePtr key_file(load_file_with_group(filepath, group_name, error));
  if (!key_file)
    return FALSE;
  gsize count = 0;
  StrvPtr names(list_keys_once(key_file.get(), group_name, &count));
  StrvPtr strings(read_values_as_strings(key_file.get(), group_name, names.get(), count, error));
  if (!strings)
    return FALSE;
  if (length != NULL)
    *length = count;
  *keys = names.release();
  *values = strings.release();
  return TRUE;
}
