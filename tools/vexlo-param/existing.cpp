#include "existing.h"

#include "glib_holders.h"
#include "local_error.h"
#include "source.h"
#include "vexlo_utility.h"

namespace {

void destroy_keys(gpointer keys) { g_hash_table_unref(static_cast<GHashTable *>(keys)); }

// The groups of a file with the names of their keys, as a list of changes leaves them.
class FileShape {
 public:
  FileShape() : groups_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, destroy_keys)) {}
  ~FileShape() { g_hash_table_unref(groups_); }
  FileShape(const FileShape &) = delete;
  FileShape &operator=(const FileShape &) = delete;

  gboolean has_group(const gchar *group) const { return keys(group) != nullptr; }
  gboolean has_key(const gchar *group, const gchar *key) const {
    GHashTable *group_keys = keys(group);
    return group_keys != nullptr && g_hash_table_contains(group_keys, key);
  }
  void add_group(const gchar *group) {
    if (!has_group(group))
      g_hash_table_insert(groups_, g_strdup(group),
                          g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr));
  }
  void add_key(const gchar *group, const gchar *key) {
    add_group(group);
    g_hash_table_add(keys(group), g_strdup(key));
  }
  void apply(const VexloChange &change) {
    switch (change.kind) {
      case VEXLO_CHANGE_SET:
        add_key(change.group_name, change.key);
        break;
      case VEXLO_CHANGE_REMOVE_KEY:
        if (has_group(change.group_name))
          g_hash_table_remove(keys(change.group_name), change.key);
        break;
      case VEXLO_CHANGE_REMOVE_GROUP:
        g_hash_table_remove(groups_, change.group_name);
        break;
    }
  }

 private:
  GHashTable *keys(const gchar *group) const {
    return static_cast<GHashTable *>(g_hash_table_lookup(groups_, group));
  }

  GHashTable *groups_;
};

// Lists the groups and keys of @file, read from @path, into @shape; a missing file has none.
// Goes on, or stops with the status of what was reported.
StepResult read_shape(const FileName &file, gboolean *ret_missing, FileShape *shape) {
  LocalError error;
  gchar **raw_groups = nullptr;
  if (!vexlo_get_all_groups(file.path, &raw_groups, nullptr, error.out())) {
    *ret_missing = error.matches(VEXLO_ERROR, VEXLO_ERROR_NOT_FOUND);
    if (*ret_missing)
      return StepResult::go_on();
    return fail_with(error.get(), file, Subject{});
  }
  StrvPtr groups(raw_groups);
  for (gchar **group = groups.get(); *group; ++group) {
    gchar **raw_keys = nullptr;
    if (!vexlo_get_all_keys_from_group(file.path, *group, &raw_keys, nullptr, error.out()))
      return fail_with(error.get(), file, Subject{*group});
    StrvPtr keys(raw_keys);
    shape->add_group(*group);
    for (gchar **key = keys.get(); *key; ++key)
      shape->add_key(*group, *key);
  }
  return StepResult::go_on();
}

gboolean needs_checking(const ChangeList &changes) {
  for (gsize i = 0; i < changes.count(); ++i)
    if (changes.existing(i))
      return TRUE;
  return FALSE;
}

}  // namespace

StepResult check_existing(const FileName &file, const ChangeList &changes) {
  if (!needs_checking(changes))
    return StepResult::go_on();
  // A snapshot, so that the groups and their keys are listed from one version of the file.
  ReadSource source;
  const StepResult opened = source.open(file.path);
  if (opened.stops())
    return opened.exit_status();
  const FileName snapshot{source.path(), file.shown};
  FileShape shape;
  gboolean missing = FALSE;
  const StepResult read = read_shape(snapshot, &missing, &shape);
  if (read.stops())
    return read.exit_status();
  for (gsize i = 0; i < changes.count(); ++i) {
    const VexloChange &change = changes.change(i);
    if (changes.existing(i)) {
      if (missing && !shape.has_group(change.group_name))
        return fail_file_not_found(file, changes.line(i));
      if (!shape.has_group(change.group_name))
        return fail_group_not_found(file, changes.line(i), change.group_name);
      if (!shape.has_key(change.group_name, change.key))
        return fail_key_not_found(file, changes.line(i), change.group_name, change.key);
    }
    shape.apply(change);
  }
  return StepResult::go_on();
}

ExitStatus apply_checked(const FileName &file, const ChangeList &changes, const gint *mode) {
  const StepResult existing = check_existing(file, changes);
  return existing.stops() ? existing.exit_status() : changes.apply(file, mode);
}
