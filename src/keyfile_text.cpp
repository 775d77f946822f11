// Scans and edits of serialised key-file text.

#include "keyfile_text.h"

#include <string.h>

#include "errors.h"

namespace vexlo_utility {

bool is_encoding_key(const gchar *key) { return strcmp(key, "Encoding") == 0; }

// The key-file parser refuses exactly one kind of text that its own serialiser writes from names
// and values it took (and that this library lets through): a key "Encoding" in the first group
// whose value is not "UTF-8" in any case. Such text would make the file unreadable for every later
// call, so it is never written. This scans only the first group's lines of @text, reading each as
// the parser does (leading white space skipped, one carriage return before the newline dropped,
// white space around the '=' ignored), instead of parsing the whole text again.
gboolean first_group_declares_utf8(const gchar *text, gsize length, const gchar *filepath,
                                   GError **error) {
  const gchar *const end = text + length;
  bool in_first_group = false;
  for (const gchar *line = text; line < end;) {
    const gchar *newline = static_cast<const gchar *>(memchr(line, '\n', end - line));
    const gchar *line_end = newline != nullptr ? newline : end;
    const gchar *const next_line = newline != nullptr ? newline + 1 : end;
    if (newline != nullptr && line_end > line && line_end[-1] == '\r')
      --line_end;
    while (line < line_end && g_ascii_isspace(*line))
      ++line;
    if (line < line_end && *line == '[') {
      if (in_first_group)
        return TRUE;
      in_first_group = true;
    } else if (in_first_group && line_end - line > 8 && strncmp(line, "Encoding", 8) == 0) {
      const gchar *value = line + 8;
      while (value < line_end && g_ascii_isspace(*value))
        ++value;
      if (value < line_end && *value == '=') {
        ++value;
        while (value < line_end && g_ascii_isspace(*value))
          ++value;
        const gsize value_length = static_cast<gsize>(line_end - value);
        if (value_length != 5 || g_ascii_strncasecmp(value, "UTF-8", 5) != 0) {
          report_unsupported_encoding(error, filepath, value, value_length);
          return FALSE;
        }
      }
    }
    line = next_line;
  }
  return TRUE;
}

namespace {

gboolean is_header_of(const gchar *line, gsize line_length, const gchar *group_name) {
  const gsize name_length = strlen(group_name);
  return line_length == name_length + 2 && line[0] == '[' &&
         strncmp(line + 1, group_name, name_length) == 0 && line[name_length + 1] == ']';
}

gboolean is_line_of_key(const gchar *line, gsize line_length, const gchar *key) {
  const gsize key_length = strlen(key);
  return line_length > key_length && strncmp(line, key, key_length) == 0 &&
         line[key_length] == '=';
}

gboolean is_blank(const gchar *start, const gchar *end) {
  for (const gchar *c = start; c < end; ++c)
    if (!g_ascii_isspace(*c))
      return FALSE;
  return TRUE;
}

}  // namespace

// The key-file layer writes a group once, as a "[name]" line and its lines up to the next line
// starting with '[', and a key as "key=value" at the start of its line; comment lines start with
// '#' or white space or are empty, so no other line starts like either.
gsize delete_lines_of_key(gchar *text, const gchar *group_name, const gchar *key) {
  gchar *kept_end = text;
  gboolean in_group = FALSE;
  for (const gchar *line = text; *line != '\0';) {
    const gchar *newline = strchr(line, '\n');
    const gchar *line_end = newline != NULL ? newline : line + strlen(line);
    const gchar *next_line = newline != NULL ? newline + 1 : line_end;
    const gsize line_length = line_end - line;
    if (line[0] == '[')
      in_group = is_header_of(line, line_length, group_name);
    if (!(in_group && is_line_of_key(line, line_length, key))) {
      memmove(kept_end, line, next_line - line);
      kept_end += next_line - line;
    }
    line = next_line;
  }
  *kept_end = '\0';
  return kept_end - text;
}

// The layer writes each group once, as its "[name]" line and its lines up to the next line
// starting with '['; a key line starts with the key, and every other line of a group is a comment
// line ('#' or white space first) or empty.
StringPtr with_lines_below_last_key(const gchar *text, gsize length, const gchar *group_name,
                                    const GString *lines) {
  const gchar *const end = text + length;
  const gchar *below = NULL;
  for (const gchar *line = text; line < end;) {
    const gchar *newline = static_cast<const gchar *>(memchr(line, '\n', end - line));
    const gchar *next_line = newline != NULL ? newline + 1 : end;
    if (line[0] == '[') {
      if (below != NULL)
        break;
      if (is_header_of(line, (newline != NULL ? newline : end) - line, group_name))
        below = next_line;
    } else if (below != NULL && line[0] != '#' && !g_ascii_isspace(line[0])) {
      below = next_line;
    }
    line = next_line;
  }
  if (below == NULL)
    return nullptr;
  StringPtr placed(g_string_sized_new(length + lines->len));
  g_string_append_len(placed.get(), text, below - text);
  g_string_append_len(placed.get(), lines->str, lines->len);
  g_string_append_len(placed.get(), below, end - below);
  return placed;
}

bool is_comment_line(const gchar *line, const gchar *line_end) {
  while (line < line_end && g_ascii_isspace(*line))
    ++line;
  return line < line_end && *line == '#';
}

namespace {

// The end of the line at @line (its newline, or @end), and the start of the next one.
const gchar *end_of_line(const gchar *line, const gchar *end, const gchar **ret_next_line) {
  const gchar *newline = static_cast<const gchar *>(memchr(line, '\n', end - line));
  *ret_next_line = newline != NULL ? newline + 1 : end;
  return newline != NULL ? newline : end;
}

// Copies the bytes from @start to @stop to @kept_end (never after @start) and returns the new end.
gchar *keep(gchar *kept_end, const gchar *start, const gchar *stop) {
  memmove(kept_end, start, stop - start);
  return kept_end + (stop - start);
}

// The end of @text once the blank lines at its end are cut off.
gchar *without_trailing_blank_lines(gchar *text, gchar *text_end) {
  while (text_end > text) {
    gchar *line = text_end - 1;  // its newline
    while (line > text && line[-1] != '\n')
      --line;
    if (!is_blank(line, text_end))
      break;
    text_end = line;
  }
  return text_end;
}

}  // namespace

// A run of comment lines is held back until the line after it shows whose it is: a header's when
// the header follows at once, the body's it stands in otherwise.
gsize delete_sections_of_group(gchar *text, gsize length, const gchar *group_name) {
  const gchar *const end = text + length;
  gchar *kept_end = text;
  bool deleting = false;
  const gchar *comment_run = NULL;
  for (const gchar *line = text; line < end;) {
    const gchar *next_line;
    const gchar *line_end = end_of_line(line, end, &next_line);
    if (is_comment_line(line, line_end)) {
      if (comment_run == NULL)
        comment_run = line;
      line = next_line;
      continue;
    }
    const bool header = line[0] == '[';
    if (header)
      deleting = is_header_of(line, line_end - line, group_name);
    if (comment_run != NULL && !deleting)
      kept_end = keep(kept_end, comment_run, line);
    comment_run = NULL;
    if (!deleting)
      kept_end = keep(kept_end, line, next_line);
    line = next_line;
  }
  if (comment_run != NULL && !deleting)
    kept_end = keep(kept_end, comment_run, end);
  if (deleting)
    kept_end = without_trailing_blank_lines(text, kept_end);
  return kept_end - text;
}

}  // namespace vexlo_utility
