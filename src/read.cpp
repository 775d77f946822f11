// Reading typed pairs of one group into the caller's variables: the variadic list of
// vexlo_get_key_value_pairs_from_group() and the records of vexlo_get_values(), through one reader.

#include <stdarg.h>

#include "arg_list.h"
#include "assertion.h"
#include "errors.h"
#include "load.h"
#include "glib_holders.h"
#include "local_error.h"
#include "number_getters.h"
#include "read.h"
#include "string_values.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

// The typed list of a variadic call, one triple at a time; its NULL key ends it.
class VariadicReads {
 public:
  explicit VariadicReads(va_list args) : pairs_(args) {}

  bool next(VexloRead *ret_read) {
    ret_read->key = va_arg(pairs_.list, const gchar *);
    if (ret_read->key == NULL)
      return false;
    ret_read->type = va_arg(pairs_.list, GType);
    ret_read->destination = va_arg(pairs_.list, gpointer);
    return true;
  }

 private:
  ArgList pairs_;
};

// The records of an array call, one at a time; every record must name its key, or the call named
// @reader aborts.
class ArrayReads {
 public:
  ArrayReads(const VexloRead *reads, gsize n_reads, const char *reader)
      : reads_(reads), n_reads_(n_reads), reader_(reader) {}

  bool next(VexloRead *ret_read) {
    if (index_ == n_reads_)
      return false;
    *ret_read = reads_[index_++];
    const gchar *key = ret_read->key;
    VEXLO_ASSERT_IN(reader_, key);
    return true;
  }

 private:
  const VexloRead *reads_;
  gsize n_reads_;
  const char *reader_;
  gsize index_ = 0;
};

// Takes back the strings that reading the first @count triples of @reads handed out: the
// destination of every string key there that the group holds was written, and is freed and set to
// NULL, in list order. Nothing is recorded while reading, so a read of many strings pays nothing
// for a failure that does not come; the walk again costs a lookup per triple, on failure only.
template <typename Reads>
void take_back_strings(GKeyFile *key_file, const gchar *group_name, Reads &reads, gsize count) {
  VexloRead read;
  for (gsize i = 0; i < count && reads.next(&read); ++i)
    if (read.type == G_TYPE_STRING && g_key_file_has_key(key_file, group_name, read.key, NULL))
      g_clear_pointer(static_cast<gchar **>(read.destination), g_free);
}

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
constexpr TagReader<gdouble> kDoubleReader{get_double_without_overflow, "double_value != NULL"};
constexpr TagReader<gchar *> kStringReader{g_key_file_get_string, "str_value != NULL"};

// Stores what the getter returned: a number as it is, a string without its enclosing quotes.
template <typename T>
void hand_out(T *destination, T value) {
  *destination = value;
}
// Only a string that begins with a quote can be enclosed in quotes: every other one is handed out
// as the getter made it, without a look for its end.
void hand_out(gchar **destination, gchar *value) {
  const bool may_be_quoted = value != NULL && begins_with_quote(value);
  *destination = may_be_quoted ? strip_enclosing_quotes(CharPtr(value)).release() : value;
}

// The typed getter is the presence test too: it reports a key the group lacks as not found, and a
// present key then costs one lookup instead of two.
bool reported_absent(const LocalError &inner) {
  return inner.is_set() && inner.matches(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND);
}

// One key of the list and where its value goes.
struct KeyToRead {
  GKeyFile *key_file;
  const gchar *group_name;
  const gchar *key;
  gpointer destination;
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
  hand_out(typed_destination, value);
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

// What one call reads: from which file and group, and which exported call it is, for the report
// of a G_TYPE_INVALID tag.
struct GroupToRead {
  const char *reader;
  const gchar *filepath;
  const gchar *group_name;
};

// The one reader behind every exported reader, on a loaded @key_file that holds the group.
// @reads gives the triples in turn, @reads_again the same ones from the start for taking back
// strings. On a failing triple its index goes to @ret_refused_read when that is not NULL.
template <typename Reads>
gboolean read_loaded_group(GKeyFile *key_file, const GroupToRead &wanted, Reads &reads,
                           Reads &reads_again, gsize *ret_refused_read, GError **error) {
  gsize index = 0;
  for (VexloRead read; reads.next(&read); ++index) {
    const GType value_type = read.type;
    VEXLO_ASSERT_IN(wanted.reader, value_type != G_TYPE_INVALID);
    // An absent key keeps the caller's default.
    const KeyToRead key{key_file, wanted.group_name, read.key, read.destination};
    if (get_param_value(key, value_type, error) == ReadResult::kFailed) {
      // The strings are the caller's when it cannot learn of the failure.
      if (error != NULL && *error != NULL)
        take_back_strings(key_file, wanted.group_name, reads_again, index + 1);
      if (ret_refused_read != NULL)
        *ret_refused_read = index;
      return FALSE;
    }
  }
  return TRUE;
}

// The frame of the calls that read one group: the load, the group's presence, the reads.
template <typename Reads>
gboolean read_group(const GroupToRead &wanted, Reads &reads, Reads &reads_again,
                    gsize *ret_refused_read, GError **error) {
  KeyFilePtr key_file(load_existing_file(wanted.filepath, report_file_path_does_not_exist, error));
  if (!key_file)
    return FALSE;
  if (!g_key_file_has_group(key_file.get(), wanted.group_name)) {
    report_group_not_found(error, wanted.group_name, wanted.filepath);
    return FALSE;
  }
  return read_loaded_group(key_file.get(), wanted, reads, reads_again, ret_refused_read, error);
}

}  // namespace

gboolean read_records(GKeyFile *key_file, const char *reader, const gchar *group_name,
                      const VexloRead *reads, gsize n_reads, gsize *ret_refused_read,
                      GError **error) {
  ArrayReads records(reads, n_reads, reader);
  ArrayReads records_again(reads, n_reads, reader);
  const GroupToRead wanted{reader, NULL, group_name};
  return read_loaded_group(key_file, wanted, records, records_again, ret_refused_read, error);
}

void take_back_record_strings(GKeyFile *key_file, const gchar *group_name, const VexloRead *reads,
                              gsize n_reads) {
  ArrayReads records(reads, n_reads, "take_back_record_strings");
  take_back_strings(key_file, group_name, records, n_reads);
}

}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" gboolean vexlo_get_key_value_pairs_from_group(GError **error, const gchar *filepath,
                                                         const gchar *group_name, ...) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  va_list args;
  va_start(args, group_name);
  VariadicReads reads(args);
  VariadicReads reads_again(args);
  va_end(args);
  const GroupToRead wanted{__func__, filepath, group_name};
  return read_group(wanted, reads, reads_again, NULL, error);
}

extern "C" gboolean vexlo_get_values(const gchar *filepath, const gchar *group_name,
                                     const VexloRead *reads, gsize n_reads, gsize *refused_read,
                                     GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  VEXLO_ASSERT(reads != NULL || n_reads == 0);
  ArrayReads records(reads, n_reads, __func__);
  ArrayReads records_again(reads, n_reads, __func__);
  const GroupToRead wanted{__func__, filepath, group_name};
  return read_group(wanted, records, records_again, refused_read, error);
}
