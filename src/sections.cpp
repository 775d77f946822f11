// Holding the sections of a group written in several apart while a change works on them.

#include "sections.h"

#include <string.h>

#include "file_io.h"

namespace vexlo_utility {

namespace {

// Follows the group's name in the name of a later section, with the section's number: a byte that
// UTF-8 text never holds, so that no group of a file the layer wrote from names in UTF-8 is taken
// for a section.
constexpr gchar SECTION_MARK = '\xff';

struct HashTableDeleter {
  void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

// The line from @line to @end (or its newline), the start of the next one into @ret_next_line.
const gchar *end_of_line(const gchar *line, const gchar *end, const gchar **ret_next_line) {
  const gchar *newline = static_cast<const gchar *>(memchr(line, '\n', end - line));
  *ret_next_line = newline != NULL ? newline + 1 : end;
  return newline != NULL ? newline : end;
}

// The ']' that ends the name of the header on the line from @line to @line_end, or NULL when the
// line is no header. In text that the parser took, a line whose first byte after white space is
// '[' is a header: a key line cannot start so.
const gchar *end_of_header_name(const gchar *line, const gchar *line_end) {
  while (line < line_end && (*line == ' ' || *line == '\t'))
    ++line;
  if (line == line_end || *line != '[')
    return NULL;
  return static_cast<const gchar *>(memchr(line, ']', line_end - line));
}

guint count_headers(const gchar *text, gsize length) {
  const gchar *const end = text + length;
  guint headers = 0;
  for (const gchar *line = text; line < end;) {
    const gchar *next_line;
    const gchar *line_end = end_of_line(line, end, &next_line);
    headers += end_of_header_name(line, line_end) != NULL;
    line = next_line;
  }
  return headers;
}

bool has_more_headers_than_groups(GKeyFile *key_file, const gchar *text, gsize length) {
  const guint headers = count_headers(text, length);
  if (headers < 2)
    return false;
  gsize groups = 0;
  g_strfreev(g_key_file_get_groups(key_file, &groups));
  return headers > groups;
}

// @text with the number of each later section of a group after the group's name in its header;
// empty when a header holds the mark already.
StringPtr with_sections_numbered(const gchar *text, gsize length) {
  const gchar *const end = text + length;
  HashTablePtr sections_seen(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL));
  StringPtr numbered(g_string_sized_new(length + 16));
  for (const gchar *line = text; line < end;) {
    const gchar *next_line;
    const gchar *line_end = end_of_line(line, end, &next_line);
    const gchar *name_end = end_of_header_name(line, line_end);
    if (name_end == NULL) {
      g_string_append_len(numbered.get(), line, next_line - line);
      line = next_line;
      continue;
    }
    const gchar *name = static_cast<const gchar *>(memchr(line, '[', name_end - line)) + 1;
    if (memchr(name, SECTION_MARK, name_end - name) != NULL)
      return nullptr;
    gchar *group_name = g_strndup(name, name_end - name);
    const guint seen = GPOINTER_TO_UINT(g_hash_table_lookup(sections_seen.get(), group_name));
    g_hash_table_insert(sections_seen.get(), group_name, GUINT_TO_POINTER(seen + 1));
    g_string_append_len(numbered.get(), line, name_end - line);
    if (seen > 0)
      g_string_append_printf(numbered.get(), "%c%u", SECTION_MARK, seen);
    g_string_append_len(numbered.get(), name_end, next_line - name_end);
    line = next_line;
  }
  return numbered;
}

}  // namespace

// Only a file whose headers outnumber its groups has a group in several sections; counting them
// costs one scan of the text, which every other file pays alone.
SectionLayout hold_sections_apart(GKeyFile *key_file, const gchar *text, gsize length) {
  if (text == NULL || !has_more_headers_than_groups(key_file, text, length))
    return SectionLayout::kMerged;
  const StringPtr numbered(with_sections_numbered(text, length));
  if (!numbered)
    return SectionLayout::kMerged;
  if (g_key_file_load_from_data(key_file, numbered->str, numbered->len, LOAD_FLAGS, NULL))
    return SectionLayout::kApart;
  g_key_file_load_from_data(key_file, text, length, LOAD_FLAGS, NULL);
  return SectionLayout::kMerged;
}

// The layer writes each header as "[name]" at the start of its line.
gsize join_sections(gchar *text, gsize length) {
  const gchar *const end = text + length;
  gchar *kept_end = text;
  for (const gchar *line = text; line < end;) {
    const gchar *next_line;
    const gchar *line_end = end_of_line(line, end, &next_line);
    const gchar *mark = line[0] == '[' ? static_cast<const gchar *>(
                                             memchr(line, SECTION_MARK, line_end - line))
                                       : NULL;
    const gchar *name_end = mark != NULL ? static_cast<const gchar *>(
                                               memchr(mark, ']', line_end - mark))
                                         : NULL;
    if (name_end != NULL) {
      memmove(kept_end, line, mark - line);
      kept_end += mark - line;
      line = name_end;
    }
    memmove(kept_end, line, next_line - line);
    kept_end += next_line - line;
    line = next_line;
  }
  *kept_end = '\0';
  return kept_end - text;
}

SectionName::SectionName(const gchar *group_name, guint index) : name_(group_name) {
  if (index == 0)
    return;
  own_name_.reset(g_strdup_printf("%s%c%u", group_name, SECTION_MARK, index));
  name_ = own_name_.get();
}

guint count_sections(GKeyFile *key_file, SectionLayout layout, const gchar *group_name) {
  if (!g_key_file_has_group(key_file, group_name))
    return 0;
  guint sections = 1;
  if (layout == SectionLayout::kApart)
    while (g_key_file_has_group(key_file, SectionName(group_name, sections).get()))
      ++sections;
  return sections;
}

guint section_of_key(GKeyFile *key_file, SectionLayout layout, const gchar *group_name,
                     const gchar *key) {
  if (layout == SectionLayout::kMerged)
    return 0;
  const guint sections = count_sections(key_file, layout, group_name);
  for (guint index = sections; index > 1; --index)
    if (g_key_file_has_key(key_file, SectionName(group_name, index - 1).get(), key, NULL))
      return index - 1;
  if (sections == 0 || g_key_file_has_key(key_file, group_name, key, NULL))
    return 0;
  return sections - 1;
}

}  // namespace vexlo_utility
