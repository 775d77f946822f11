// Reading typed pairs of one group into the caller's variables.

#include <stdarg.h>

#include "arg_list.h"
#include "assertion.h"
#include "errors.h"
#include "file_io.h"
#include "glib_holders.h"
#include "local_error.h"
#include "number_getters.h"
#include "string_values.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

// The string destinations the reader has written during one call. If the call fails and the
// caller gave an error location, their strings are taken back; the array itself goes in any case.
// An array grows by doubling, so remembering n strings costs O(n) and a handful of allocations;
// it is made only when a first string is handed out.
class HandedOutStrings {
 public:
  explicit HandedOutStrings(GError **error) : error_(error) {}
  HandedOutStrings(const HandedOutStrings &) = delete;
  HandedOutStrings &operator=(const HandedOutStrings &) = delete;
  ~HandedOutStrings() {
    if (destinations_ == nullptr)
      return;
    if (error_ != NULL && *error_ != NULL)
      g_ptr_array_foreach(destinations_, take_back, NULL);
    g_ptr_array_unref(destinations_);
  }

  void remember(gchar **destination) {
    if (destinations_ == nullptr)
      destinations_ = g_ptr_array_new();
    g_ptr_array_add(destinations_, destination);
  }

 private:
  static void take_back(gpointer destination, gpointer) {
    g_clear_pointer(static_cast<gchar **>(destination), g_free);
  }

  GError **error_;
  GPtrArray *destinations_ = nullptr;
};

// What reading one key of the list came to.
enum class ReadResult { kAbsent, kRead, kFailed };

// A tag's getter and the expression its missing destination is reported as.
template <typename T>
struct TagReader {
  T (*get)(GKeyFile *key_file, const gchar *group_name, const gchar *key, GError **error);
  const char *destination_check;
};

constexpr TagReader<gboolean> kBooleanReader{g_key_file_get_boolean, "boolean_value != NULL"};
constexpr TagReader<gint> kIntReader{g_key_file_get_integer, "int_value != NULL"};
constexpr TagReader<gint64> kInt64Reader{get_int64_in_range, "int64_value != NULL"};
constexpr TagReader<guint64> kUint64Reader{get_uint64_in_range, "uint64_value != NULL"};
constexpr TagReader<gdouble> kDoubleReader{get_finite_double, "double_value != NULL"};
constexpr TagReader<gchar *> kStringReader{g_key_file_get_string, "str_value != NULL"};

// Stores what the getter returned: a number as it is, a string without its enclosing quotes and
// remembered, to be taken back if the call fails.
template <typename T>
void hand_out(T *destination, T value, HandedOutStrings *) {
  *destination = value;
}
void hand_out(gchar **destination, gchar *value, HandedOutStrings *strings) {
  *destination = strip_enclosing_quotes(CharPtr(value)).release();
  strings->remember(destination);
}

// The typed getter is the presence test too: it reports a key the group lacks as not found, and a
// present key then costs one lookup instead of two.
bool reported_absent(const LocalError &inner) {
  return inner.matches(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND);
}

// One key of the list and where its value goes.
struct KeyToRead {
  GKeyFile *key_file;
  const gchar *group_name;
  const gchar *key;
  gpointer destination;
  HandedOutStrings *strings;
};

// Reads @wanted with the tag @reader stands for, storing the getter's result at once, also on
// failure (the failure stays in @inner).
template <typename T>
ReadResult get_param_value(const TagReader<T> &reader, const KeyToRead &wanted,
                           LocalError *inner) {
  const T value = reader.get(wanted.key_file, wanted.group_name, wanted.key, inner->out());
  if (reported_absent(*inner))
    return ReadResult::kAbsent;
  T *typed_destination = static_cast<T *>(wanted.destination);
  VEXLO_ASSERT_REPORTING(typed_destination != NULL, reader.destination_check);
  hand_out(typed_destination, value, wanted.strings);
  return ReadResult::kRead;
}

// Reads one key into its destination. A key that the group lacks leaves the destination
// untouched, and neither it nor an unsupported tag is looked at then.
ReadResult get_param_value(const KeyToRead &wanted, GType value_type, GError **error) {
  LocalError inner;
  ReadResult result;
  switch (value_type) {
    case G_TYPE_BOOLEAN:
      result = get_param_value(kBooleanReader, wanted, &inner);
      break;
    case G_TYPE_INT:
      result = get_param_value(kIntReader, wanted, &inner);
      break;
    case G_TYPE_INT64:
      result = get_param_value(kInt64Reader, wanted, &inner);
      break;
    case G_TYPE_UINT64:
      result = get_param_value(kUint64Reader, wanted, &inner);
      break;
    case G_TYPE_DOUBLE:
      result = get_param_value(kDoubleReader, wanted, &inner);
      break;
    case G_TYPE_STRING:
      result = get_param_value(kStringReader, wanted, &inner);
      break;
    default:
      if (!g_key_file_has_key(wanted.key_file, wanted.group_name, wanted.key, NULL))
        return ReadResult::kAbsent;
      report_unsupported_type(error);
      return ReadResult::kFailed;
  }
  if (result == ReadResult::kRead && inner.is_set()) {
    report_param_value_failure(error, wanted.key, wanted.group_name, inner);
    return ReadResult::kFailed;
  }
  return result;
}

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" gboolean vexlo_get_key_value_pairs_from_group(GError **error, const gchar *filepath,
                                                         const gchar *group_name, ...) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  va_list args;
  va_start(args, group_name);
  ArgList pairs(args);
  va_end(args);

  HandedOutStrings strings(error);
  KeyFilePtr key_file(load_existing_file(filepath, report_file_not_found, error));
  if (!key_file)
    return FALSE;
  if (!g_key_file_has_group(key_file.get(), group_name)) {
    report_group_not_found(error, group_name, filepath);
    return FALSE;
  }
  while (const gchar *key = va_arg(pairs.list, const gchar *)) {
    const GType value_type = va_arg(pairs.list, GType);
    const gpointer destination = va_arg(pairs.list, gpointer);
    VEXLO_ASSERT(value_type != G_TYPE_INVALID);
    // An absent key keeps the caller's default.
    const KeyToRead wanted{key_file.get(), group_name, key, destination, &strings};
    if (get_param_value(wanted, value_type, error) == ReadResult::kFailed)
      return FALSE;
  }
  return TRUE;
}
