// Keeping comments above the groups they belong to.

#include "comments.h"

#include <string.h>

#include "file_io.h"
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

void NextGroupComment::note_new_key(GKeyFile *key_file, const gchar *group_name,
                                    const gchar *key) {
  if (!decided_) {
    decided_ = true;
    if (g_key_file_has_group(key_file, group_name)) {
      group_name_.reset(g_strdup(group_name));
      keys_.reset(g_ptr_array_new_with_free_func(g_free));
    }
  }
  if (group_name_)
    g_ptr_array_add(keys_.get(), g_strdup(key));
}

namespace {

// A comment that a call set above a group (not one read from the file) is written as '#' lines
// directly above the group's header, where every other header has a blank line before it. The
// parser reads such lines as the end of the group before, and a rewrite would then set them off
// from the header with a blank line; so they are cut from @text before it is parsed and set
// again afterwards. Fills @ret_comments with the group name and the comment of each, in turn,
// and returns the text without them. A line there that is no such comment line comes back
// otherwise, which the comparison of the written text then finds.
StringPtr without_set_comments(const GString *text, GPtrArray *ret_comments) {
  const gchar *const end = text->str + text->len;
  StringPtr kept(g_string_sized_new(text->len));
  const gchar *run = text->str;  // the lines since the last empty one, not yet kept
  for (const gchar *line = text->str; line < end;) {
    const gchar *newline = static_cast<const gchar *>(memchr(line, '\n', end - line));
    const gchar *line_end = newline != NULL ? newline : end;
    const gchar *next_line = newline != NULL ? newline + 1 : end;
    if (line[0] == '[' && run < line) {
      StringPtr comment(g_string_new(NULL));
      for (const gchar *comment_line = run; comment_line < line;) {
        const gchar *comment_end =
            static_cast<const gchar *>(memchr(comment_line, '\n', line - comment_line));
        const gchar *comment_start = comment_line[0] == '#' ? comment_line + 1 : comment_line;
        if (comment->len > 0)
          g_string_append_c(comment.get(), '\n');
        g_string_append_len(comment.get(), comment_start, comment_end - comment_start);
        comment_line = comment_end + 1;
      }
      g_ptr_array_add(ret_comments, g_strndup(line + 1, line_end - line - 2));
      g_ptr_array_add(ret_comments, g_string_free(comment.release(), FALSE));
      run = line;
    }
    if (line[0] == '[' || line == line_end) {
      g_string_append_len(kept.get(), run, next_line - run);
      run = next_line;
    }
    line = next_line;
  }
  g_string_append_len(kept.get(), run, end - run);
  return kept;
}

void set_comments(GKeyFile *key_file, const GPtrArray *comments) {
  for (guint i = 0; i + 1 < comments->len; i += 2)
    g_key_file_set_comment(key_file, static_cast<const gchar *>(g_ptr_array_index(comments, i)),
                           NULL, static_cast<const gchar *>(g_ptr_array_index(comments, i + 1)),
                           NULL);
}

gboolean parse_with_comments(GKeyFile *key_file, const GString *text, const GPtrArray *comments) {
  if (!g_key_file_load_from_data(key_file, text->str, text->len, LOAD_FLAGS, NULL))
    return FALSE;
  set_comments(key_file, comments);
  return TRUE;
}

// Parses @text into @key_file only when the layer writes it back exactly: a line the parser reads
// otherwise than it was written (a value ending in a carriage return loses it) would change the
// file beyond the new keys. Tried on a key file of its own first, so that @key_file is left as it
// is when @text does not qualify.
gboolean parse_when_written_back_exactly(GKeyFile *key_file, const GString *text) {
  PtrArrayPtr comments(g_ptr_array_new_with_free_func(g_free));
  const StringPtr parsed(without_set_comments(text, comments.get()));
  KeyFilePtr trial(g_key_file_new());
  if (!parse_with_comments(trial.get(), parsed.get(), comments.get()))
    return FALSE;
  gsize length = 0;
  CharPtr written(g_key_file_to_data(trial.get(), &length, NULL));
  if (length != text->len || memcmp(written.get(), text->str, length) != 0)
    return FALSE;
  return parse_with_comments(key_file, parsed.get(), comments.get());
}

}  // namespace

// When the text does not parse back as itself, the keys stay where the layer put them.
void NextGroupComment::put_back(GKeyFile *key_file) {
  if (!group_name_ || keys_->len == 0)
    return;
  const gchar *const group_name = group_name_.get();
  PtrArrayPtr values(g_ptr_array_new_with_free_func(g_free));
  StringPtr lines(g_string_new(NULL));
  for (guint i = 0; i < keys_->len; ++i) {
    const gchar *key = static_cast<const gchar *>(g_ptr_array_index(keys_.get(), i));
    gchar *value = g_key_file_get_value(key_file, group_name, key, NULL);
    g_ptr_array_add(values.get(), value);
    g_string_append_printf(lines.get(), "%s=%s\n", key, value);
    g_key_file_remove_key(key_file, group_name, key, NULL);
  }
  gsize length = 0;
  CharPtr text(g_key_file_to_data(key_file, &length, NULL));
  StringPtr placed(with_lines_below_last_key(text.get(), length, group_name, lines.get()));
  if (placed && parse_when_written_back_exactly(key_file, placed.get()))
    return;
  for (guint i = 0; i < keys_->len; ++i)
    g_key_file_set_value(key_file, group_name,
                         static_cast<const gchar *>(g_ptr_array_index(keys_.get(), i)),
                         static_cast<const gchar *>(g_ptr_array_index(values.get(), i)));
}

}  // namespace vexlo_utility
