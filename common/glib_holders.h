// Owning holders of GLib allocations: std::unique_ptr with stateless deleters, so that a holder
// costs one pointer and every early return frees what it holds. Ownership leaves with release().
// Internal and header only; shared by the library, the companion and the tool.
#ifndef VEXLO_COMMON_GLIB_HOLDERS_H
#define VEXLO_COMMON_GLIB_HOLDERS_H

#include <glib.h>

#include <memory>

struct CharDeleter {
  void operator()(gchar *text) const { g_free(text); }
};
struct StrvDeleter {
  void operator()(gchar **strings) const { g_strfreev(strings); }
};
struct StringDeleter {
  void operator()(GString *string) const { g_string_free(string, TRUE); }
};
struct GArrayDeleter {
  void operator()(GArray *array) const { g_array_free(array, TRUE); }
};
struct HashTableDeleter {
  void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct KeyFileDeleter {
  void operator()(GKeyFile *key_file) const { g_key_file_free(key_file); }
};
template <typename T>
struct ArrayDeleter {
  void operator()(T *array) const { g_free(array); }
};

using CharPtr = std::unique_ptr<gchar, CharDeleter>;
using StrvPtr = std::unique_ptr<gchar *, StrvDeleter>;
using StringPtr = std::unique_ptr<GString, StringDeleter>;
using GArrayPtr = std::unique_ptr<GArray, GArrayDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;
template <typename T>
using ArrayPtr = std::unique_ptr<T[], ArrayDeleter<T>>;

// A zeroed array of @length elements (at least one, so that the holder is never empty).
template <typename T>
ArrayPtr<T> new_array(gsize length) {
  return ArrayPtr<T>(g_new0(T, MAX(length, 1)));
}

#endif
