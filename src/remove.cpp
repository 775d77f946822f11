// Removing a key or a whole group: both exported removals and their worker.

#include <string.h>

#include "assertion.h"
#include "change_frame.h"
#include "change_steps.h"
#include "comments.h"
#include "errors.h"
#include "file_io.h"
#include "glib_holders.h"
#include "keyfile_text.h"
#include "local_error.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

// A group's lines hold every copy of a key and are what the key-file layer writes, but its lookups
// find the last copy only: removing a key leaves its earlier copies to be written back. Only the
// comment calls search the lines. Reading the comment above a copy finds one only where a copy is
// left; removing the comment above a copy fails, changing nothing, exactly when none is left, and
// once the read found no comment there is none that it could remove.
gboolean a_copy_is_left(GKeyFile *key_file, const gchar *group_name, const gchar *key) {
  CharPtr comment(g_key_file_get_comment(key_file, group_name, key, NULL));
  return comment != nullptr || g_key_file_remove_comment(key_file, group_name, key, NULL);
}

// Parses @key_file again from its own text without the lines of @key in @group_name: the key-file
// layer has no call that removes a copy it does not index. Only a group that held the key more
// than once pays for this.
gboolean parse_without_key(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                           LocalError *inner) {
  gsize length = 0;
  CharPtr text(g_key_file_to_data(key_file, &length, NULL));
  const gsize kept_length = delete_lines_of_key(text.get(), group_name, key);
  return kept_length == length ||
         g_key_file_load_from_data(key_file, text.get(), kept_length, LOAD_FLAGS, inner->out());
}

}  // namespace

gboolean is_start_group(GKeyFile *key_file, const gchar *group_name) {
  CharPtr start_group(g_key_file_get_start_group(key_file));
  return g_strcmp0(start_group.get(), group_name) == 0;
}

gboolean remove_every_copy_of_key(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                                  LocalError *inner) {
  if (!g_key_file_remove_key(key_file, group_name, key, inner->out()))
    return FALSE;
  return !a_copy_is_left(key_file, group_name, key) ||
         parse_without_key(key_file, group_name, key, inner);
}

// Removes @group_name with the comment above it and puts the comment of the group after it back
// above that group: the key-file layer alone would remove the comment of the group after it (kept
// at the end of the removed group) and leave the removed group's own comment standing above the
// group after it. The comment above the first group is the file's opening comment and stays;
// blank lines alone are no comment and stay where they are.
gboolean remove_group_and_its_comment(GKeyFile *key_file, const gchar *group_name,
                                      LocalError *inner) {
  if (!g_key_file_has_group(key_file, group_name))
    return g_key_file_remove_group(key_file, group_name, inner->out());
  StrvPtr groups(g_key_file_get_groups(key_file, NULL));
  gsize index = 0;
  while (strcmp(groups.get()[index], group_name) != 0)
    ++index;
  const gchar *previous = index > 0 ? groups.get()[index - 1] : NULL;
  const gchar *next = groups.get()[index + 1];
  CharPtr next_comment(next != NULL ? comment_above(key_file, next) : nullptr);
  if (previous != NULL && has_comment_above(key_file, group_name))
    delete_trailing_comment(key_file, previous);
  g_key_file_remove_group(key_file, group_name, NULL);
  if (next_comment)
    g_key_file_set_comment(key_file, next, NULL, next_comment.get(), NULL);
  return TRUE;
}

namespace {

// Removes every copy of @key from @group_name, or the whole group when @key is NULL, and rewrites
// the file with the permissions it already has.
gboolean remove_data_from_file(const gchar *filepath, const gchar *group_name, const gchar *key,
                               GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  auto remove = [&](GKeyFile *key_file, gboolean existed, ChangeOutcome *outcome,
                    GError **remove_error) -> gboolean {
    if (!existed) {
      report_missing_file(remove_error, filepath);
      return FALSE;
    }
    // Removing the first group makes the next one first, and the parser holds a first group to
    // stricter rules.
    if (key == NULL && is_start_group(key_file, group_name))
      outcome->encoding_check = EncodingCheck::kNeeded;
    LocalError inner;
    const gboolean removed = key != NULL
                                 ? remove_every_copy_of_key(key_file, group_name, key, &inner)
                                 : remove_group_and_its_comment(key_file, group_name, &inner);
    if (!removed) {
      report_removal_failure(remove_error, filepath, inner);
      return FALSE;
    }
    outcome->mode = KEEP_EXISTING_MODE;
    return TRUE;
  };
  return run_change(filepath, remove, error);
}

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" {

gboolean vexlo_remove_group(const gchar *filepath, const gchar *group_name, GError **error) {
  return remove_data_from_file(filepath, group_name, NULL, error);
}

gboolean vexlo_remove_key_from_group(const gchar *filepath, const gchar *group_name,
                                     const gchar *key, GError **error) {
  VEXLO_ASSERT(key);
  return remove_data_from_file(filepath, group_name, key, error);
}

}  // extern "C"
