// The text model: the text of a key file as the layer writes it, its comment rule, and the scans
// and edits of serialised key-file text.

#include "keyfile_text.h"

#include <string.h>

#include "errors.h"

namespace vexlo_utility {

namespace {

// One line of a text at a time: where it starts, where it ends (at its newline, or at the end of
// the text) and where the next one starts. The text behind the line may be edited in place.
class LineCursor {
 public:
  LineCursor(const gchar *text, gsize length) : line_(text), end_(text + length) { measure(); }

  bool more() const { return line_ < end_; }
  const gchar *line() const { return line_; }
  const gchar *line_end() const { return line_end_; }
  const gchar *next_line() const { return next_line_; }
  bool has_newline() const { return next_line_ != line_end_; }
  void advance() {
    line_ = next_line_;
    measure();
  }

 private:
  void measure() {
    const gchar *newline =
        line_ < end_ ? static_cast<const gchar *>(memchr(line_, '\n', end_ - line_)) : NULL;
    line_end_ = newline != NULL ? newline : end_;
    next_line_ = newline != NULL ? newline + 1 : end_;
  }

  const gchar *line_;
  const gchar *const end_;
  const gchar *line_end_;
  const gchar *next_line_;
};

}  // namespace

GArrayPtr lines_of(const gchar *text, gsize length) {
  GArrayPtr lines(g_array_new(FALSE, FALSE, sizeof(TextLine)));
  for (LineCursor cursor(text, length); cursor.more(); cursor.advance()) {
    const TextLine one{cursor.line(), static_cast<gsize>(cursor.next_line() - cursor.line())};
    g_array_append_val(lines.get(), one);
  }
  return lines;
}

// The key-file parser refuses exactly one kind of text that its own serialiser writes from names
// and values it took (and that this library lets through): a key "Encoding" in the first group
// whose value is not "UTF-8" in any case. Such text would make the file unreadable for every later
// call, so it is never written. This scans only the first group's lines of @text, reading each as
// the parser does (leading white space skipped, one carriage return before the newline dropped,
// white space around the '=' ignored), instead of parsing the whole text again.
gboolean first_group_declares_utf8(const gchar *text, gsize length, const gchar *filepath,
                                   GError **error) {
  bool in_first_group = false;
  for (LineCursor cursor(text, length); cursor.more(); cursor.advance()) {
    const gchar *line = cursor.line();
    const gchar *line_end = cursor.line_end();
    if (cursor.has_newline() && line_end > line && line_end[-1] == '\r')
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
gsize delete_lines_of_key(gchar *text, gsize length, const gchar *group_name, const gchar *key) {
  gchar *kept_end = text;
  gboolean in_group = FALSE;
  for (LineCursor cursor(text, length); cursor.more(); cursor.advance()) {
    const gchar *line = cursor.line();
    const gsize line_length = cursor.line_end() - line;
    if (line[0] == '[')
      in_group = is_header_of(line, line_length, group_name);
    if (!(in_group && is_line_of_key(line, line_length, key))) {
      memmove(kept_end, line, cursor.next_line() - line);
      kept_end += cursor.next_line() - line;
    }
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
  for (LineCursor cursor(text, length); cursor.more(); cursor.advance()) {
    const gchar *line = cursor.line();
    if (line[0] == '[') {
      if (below != NULL)
        break;
      if (is_header_of(line, cursor.line_end() - line, group_name))
        below = cursor.next_line();
    } else if (below != NULL && line[0] != '#' && !g_ascii_isspace(line[0])) {
      below = cursor.next_line();
    }
  }
  if (below == NULL)
    return nullptr;
  StringPtr placed(g_string_sized_new(length + lines->len));
  g_string_append_len(placed.get(), text, below - text);
  g_string_append_len(placed.get(), lines->str, lines->len);
  g_string_append_len(placed.get(), below, end - below);
  return placed;
}

// White space here is what the parser skips before a line's first character.
LineKind kind_of_line(const gchar *line, gsize length) {
  const gchar *c = line;
  const gchar *const end = line + length;
  while (c < end && (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r'))
    ++c;
  if (c == end)
    return LineKind::kBlank;
  return *c == '[' ? LineKind::kHeader : *c == '#' ? LineKind::kComment : LineKind::kKey;
}

guint count_header_lines(const gchar *text, gsize length) {
  guint headers = 0;
  for (LineCursor cursor(text, length); cursor.more(); cursor.advance())
    headers += kind_of_line(cursor.line(), cursor.next_line() - cursor.line()) == LineKind::kHeader;
  return headers;
}

bool is_comment_line(const gchar *line, const gchar *line_end) {
  while (line < line_end && g_ascii_isspace(*line))
    ++line;
  return line < line_end && *line == '#';
}

namespace {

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
  for (LineCursor cursor(text, length); cursor.more(); cursor.advance()) {
    const gchar *line = cursor.line();
    if (is_comment_line(line, cursor.line_end())) {
      if (comment_run == NULL)
        comment_run = line;
      continue;
    }
    const bool header = line[0] == '[';
    if (header)
      deleting = is_header_of(line, cursor.line_end() - line, group_name);
    if (comment_run != NULL && !deleting)
      kept_end = keep(kept_end, comment_run, line);
    comment_run = NULL;
    if (!deleting)
      kept_end = keep(kept_end, line, cursor.next_line());
  }
  if (comment_run != NULL && !deleting)
    kept_end = keep(kept_end, comment_run, end);
  if (deleting)
    kept_end = without_trailing_blank_lines(text, kept_end);
  return kept_end - text;
}

// ---- The text as written, and the comment rule -------------------------------------------------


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
  gchar *kept_end = start;
  guint lines_since_key = 0;  // since the last key or header line
  bool after_comment = false;
  bool after_blank_after_comment = false;
  for (LineCursor cursor(start, length); cursor.more(); cursor.advance()) {
    const gchar *line = cursor.line();
    const gchar *line_end = cursor.line_end();
    const gchar *next_line = cursor.next_line();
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
