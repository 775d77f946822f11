// The text of a key file that keeps every comment block directly above its header.

#include "comments.h"

#include <string.h>

#include "keyfile_text.h"

namespace vexlo_utility {

namespace {

bool is_line_of_a_key(const gchar *line, const gchar *line_end) {
  return line < line_end && line[0] != '[' && !g_ascii_isspace(line[0]) &&
         !is_comment_line(line, line_end);
}

// The number of lines of what the key-file layer calls the comment of the group of @header: the
// lines after the last key of the group before it (before the first header: every line).
guint lines_of_layer_comment(GKeyFile *key_file, const gchar *header, const gchar *header_end) {
  const CharPtr group_name(g_strndup(header + 1, header_end - header - 2));
  const CharPtr comment(g_key_file_get_comment(key_file, group_name.get(), NULL, NULL));
  if (!comment)
    return 0;
  guint lines = 1;
  for (const gchar *c = comment.get(); *c != '\0'; ++c)
    lines += *c == '\n';
  return lines;
}

}  // namespace

// The layer writes the lines after a group's last key, then a blank line of its own before the
// next header unless the text so far ends in one. Its comment of the next group counts those
// lines, so an empty line before a header is the layer's own exactly when it is one line more.
// Only the one after a comment line is taken out; every other stays, as the layer writes it.
CharPtr text_as_written(GKeyFile *key_file, gsize *ret_length) {
  gsize length = 0;
  CharPtr text(g_key_file_to_data(key_file, &length, NULL));
  gchar *const start = text.get();
  const gchar *const end = start + length;
  gchar *kept_end = start;
  guint lines_since_key = 0;  // since the last key or header line
  bool after_comment = false;
  bool after_blank_after_comment = false;
  for (const gchar *line = start; line < end;) {
    const gchar *newline = static_cast<const gchar *>(memchr(line, '\n', end - line));
    const gchar *line_end = newline != NULL ? newline : end;
    const gchar *next_line = newline != NULL ? newline + 1 : end;
    if (line[0] == '[') {
      if (after_blank_after_comment &&
          lines_since_key == lines_of_layer_comment(key_file, line, line_end) + 1)
        --kept_end;
      lines_since_key = 0;
    } else if (is_line_of_a_key(line, line_end)) {
      lines_since_key = 0;
    } else {
      ++lines_since_key;
    }
    after_blank_after_comment = after_comment && line == line_end;
    after_comment = is_comment_line(line, line_end);
    memmove(kept_end, line, next_line - line);
    kept_end += next_line - line;
    line = next_line;
  }
  *kept_end = '\0';
  *ret_length = kept_end - start;
  return text;
}

// The parser refuses exactly one kind of text that the layer writes: a first group whose key
// "Encoding" is not UTF-8, which a change can make (by setting it, or by removing the group that
// was first). That refusal is the write's to report, so the text is not parsed at all then.
gboolean parse_edited_text(GKeyFile *key_file, const gchar *edited, gsize edited_length,
                           const gchar *before, gsize before_length) {
  if (!first_group_declares_utf8(edited, edited_length, "", NULL))
    return FALSE;
  if (g_key_file_load_from_data(key_file, edited, edited_length, LOAD_FLAGS, NULL))
    return TRUE;
  g_key_file_load_from_data(key_file, before, before_length, LOAD_FLAGS, NULL);
  return FALSE;
}

// A group that the layer adds itself would stand below a blank line that it writes but does not
// hold, and which the next parse would hold: so the header is added to the text instead.
void add_group_at_end(GKeyFile *key_file, const gchar *group_name) {
  gsize length = 0;
  const CharPtr text(text_as_written(key_file, &length));
  if (length < 2 || text.get()[length - 2] == '\n')
    return;
  StringPtr with_header(g_string_new_len(text.get(), static_cast<gssize>(length)));
  g_string_append_printf(with_header.get(), "\n[%s]\n", group_name);
  parse_edited_text(key_file, with_header->str, with_header->len, text.get(), length);
}

}  // namespace vexlo_utility
