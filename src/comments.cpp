// Keeping comments above the groups they belong to.

#include "comments.h"

#include <string.h>

#include "keyfile_text.h"

namespace vexlo_utility {

CharPtr comment_above(GKeyFile *key_file, const gchar *group_name) {
  CharPtr comment(g_key_file_get_comment(key_file, group_name, NULL, NULL));
  return comment ? without_blank_lines_around(comment.get()) : nullptr;
}

gboolean has_comment_above(GKeyFile *key_file, const gchar *group_name) {
  CharPtr comment(g_key_file_get_comment(key_file, group_name, NULL, NULL));
  return comment && !is_blank_text(comment.get());
}

namespace {

// A key name that @group_name does not hold; @held holds it unless it is the usual one.
const gchar *unused_key_name(GKeyFile *key_file, const gchar *group_name, CharPtr *held) {
  const gchar *name = "vexlo-removal-mark";
  while (g_key_file_has_key(key_file, group_name, name, NULL)) {
    held->reset(g_strconcat(name, "+", NULL));
    name = held->get();
  }
  return name;
}

// The name of the group after @group_name in @groups, or NULL when it is the last.
const gchar *group_after(gchar **groups, const gchar *group_name) {
  for (gsize index = 0; groups[index] != NULL; ++index)
    if (strcmp(groups[index], group_name) == 0)
      return groups[index + 1];
  return NULL;
}

}  // namespace

// Only the comment above a key can be removed, so a key added at the end of the group takes those
// lines over and is removed with them.
void delete_trailing_comment(GKeyFile *key_file, const gchar *group_name) {
  CharPtr held;
  const gchar *mark = unused_key_name(key_file, group_name, &held);
  g_key_file_set_value(key_file, group_name, mark, "");
  g_key_file_remove_comment(key_file, group_name, mark, NULL);
  g_key_file_remove_key(key_file, group_name, mark, NULL);
}

// The lines at the end of @group_name are what the layer reports as the next group's comment,
// blank lines included, so nothing there means nothing to take off.
void NextGroupComment::take_off(GKeyFile *key_file, const gchar *group_name) {
  if (taken_ || !g_key_file_has_group(key_file, group_name))
    return;
  taken_ = true;
  groups_.reset(g_key_file_get_groups(key_file, NULL));
  next_group_ = group_after(groups_.get(), group_name);
  if (next_group_ == NULL)
    return;
  CharPtr lines(g_key_file_get_comment(key_file, next_group_, NULL, NULL));
  if (!lines)
    return;
  comment_ = without_blank_lines_around(lines.get());
  delete_trailing_comment(key_file, group_name);
}

void NextGroupComment::put_back(GKeyFile *key_file) {
  if (comment_)
    g_key_file_set_comment(key_file, next_group_, NULL, comment_.get(), NULL);
}

}  // namespace vexlo_utility
