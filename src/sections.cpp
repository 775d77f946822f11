// Merging the sections of a group written in several, on the text a change starts from.

#include "sections.h"

#include <string.h>

#include "keyfile_text.h"
#include "glib_holders.h"

namespace vexlo_utility {

namespace {

// One line of the text, its newline included.
using Line = TextLine;

LineKind kind_of(const Line &line) { return kind_of_line(line.start, line.length); }

// The name between the brackets of the header @line, which the parser took.
CharPtr header_name(const Line &line) {
  const gchar *open = static_cast<const gchar *>(memchr(line.start, '[', line.length));
  const gchar *end = line.start + line.length;
  const gchar *close = open != NULL ? static_cast<const gchar *>(memchr(open, ']', end - open))
                                    : NULL;
  return close != NULL ? CharPtr(g_strndup(open + 1, close - open - 1)) : CharPtr(g_strdup(""));
}

// The first line of the comment block directly above the header at @header.
gsize start_of_comment_block(const Line *lines, gsize header) {
  gsize first = header;
  while (first > 0 && kind_of(lines[first - 1]) == LineKind::kComment)
    --first;
  return first;
}

// The line after the body of the section whose header is at @header: where the next header's
// comment block starts, or the end.
gsize end_of_body(const Line *lines, gsize count, gsize header) {
  gsize next = header + 1;
  while (next < count && kind_of(lines[next]) != LineKind::kHeader)
    ++next;
  return next < count ? start_of_comment_block(lines, next) : count;
}

// Lines [@from, @to) of a later section, which follow line @after once merged.
struct Move {
  gsize after, from, to;
};

struct Merge {
  const Line *lines;
  gsize count;
  bool *dropped;
  GArray *key_moves;
  GArray *comment_moves;
};

// Moves the section at @header into the first section of its group, at @first: its keys (and the
// lines between them) follow the first section's last key, or its header; its comment block
// follows the keys of every later section. Its header goes, and so does the blank line before it
// unless its own body ends in blank lines, which stay to set the group before off from the next.
void merge_section(const Merge &merge, gsize first, gsize header) {
  const Line *const lines = merge.lines;
  const gsize block = start_of_comment_block(lines, header);
  const gsize body_end = end_of_body(lines, merge.count, header);
  gsize keys_end = body_end;
  while (keys_end > header + 1 && kind_of(lines[keys_end - 1]) == LineKind::kBlank)
    --keys_end;
  gsize after = first;
  for (gsize line = first + 1; line < end_of_body(lines, merge.count, first); ++line)
    if (kind_of(lines[line]) == LineKind::kKey)
      after = line;
  if (block > 0 && kind_of(lines[block - 1]) == LineKind::kBlank && keys_end == body_end)
    merge.dropped[block - 1] = true;
  for (gsize line = block; line < keys_end; ++line)
    merge.dropped[line] = true;
  const Move comment_block{after, block, header}, keys{after, header + 1, keys_end};
  g_array_append_val(merge.comment_moves, comment_block);
  g_array_append_val(merge.key_moves, keys);
}

void append_line(GString *text, const Line &line) {
  g_string_append_len(text, line.start, static_cast<gssize>(line.length));
  if (line.length > 0 && line.start[line.length - 1] != '\n')
    g_string_append_c(text, '\n');
}

// The lines that @moves put after line @line, in order.
void append_moved_after(GString *text, const Line *lines, gsize line, const GArray *moves) {
  for (guint i = 0; i < moves->len; ++i) {
    const Move &move = g_array_index(moves, Move, i);
    if (move.after == line)
      for (gsize moved = move.from; moved < move.to; ++moved)
        append_line(text, lines[moved]);
  }
}

// @text with every later section of a group merged into its first.
StringPtr merged_text(const gchar *text, gsize length) {
  const GArrayPtr lines_array(lines_of(text, length));
  const Line *lines = reinterpret_cast<const Line *>(lines_array->data);
  const gsize count = lines_array->len;
  const ArrayPtr<bool> dropped = new_array<bool>(count);
  const GArrayPtr key_moves(g_array_new(FALSE, FALSE, sizeof(Move)));
  const GArrayPtr comment_moves(g_array_new(FALSE, FALSE, sizeof(Move)));
  const Merge merge{lines, count, dropped.get(), key_moves.get(), comment_moves.get()};
  HashTablePtr first_headers(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL));
  for (gsize line = 0; line < count; ++line) {
    if (kind_of(lines[line]) != LineKind::kHeader)
      continue;
    CharPtr name(header_name(lines[line]));
    gpointer first = NULL;
    if (g_hash_table_lookup_extended(first_headers.get(), name.get(), NULL, &first))
      merge_section(merge, GPOINTER_TO_SIZE(first), line);
    else
      g_hash_table_insert(first_headers.get(), name.release(), GSIZE_TO_POINTER(line));
  }
  StringPtr merged(g_string_sized_new(length));
  for (gsize line = 0; line < count; ++line) {
    if (!merge.dropped[line])
      append_line(merged.get(), lines[line]);
    append_moved_after(merged.get(), lines, line, key_moves.get());
    append_moved_after(merged.get(), lines, line, comment_moves.get());
  }
  return merged;
}

// Only a file whose headers outnumber its groups has a group in several sections; counting them
// costs one scan of the text, which every other file pays alone.
bool has_more_headers_than_groups(GKeyFile *key_file, const gchar *text, gsize length) {
  const guint headers = count_header_lines(text, length);
  if (headers < 2)
    return false;
  gsize groups = 0;
  g_strfreev(g_key_file_get_groups(key_file, &groups));
  return headers > groups;
}

}  // namespace

void merge_split_groups(GKeyFile *key_file, const gchar *text, gsize length) {
  if (text == NULL || !has_more_headers_than_groups(key_file, text, length))
    return;
  const StringPtr merged(merged_text(text, length));
  if (!g_key_file_load_from_data(key_file, merged->str, merged->len, LOAD_FLAGS, NULL))
    g_key_file_load_from_data(key_file, text, length, LOAD_FLAGS, NULL);
}

}  // namespace vexlo_utility
