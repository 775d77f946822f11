// Placing the new keys of a group below its last key line, above the lines that end it.

#include "new_key_placement.h"

#include <string.h>

#include "keyfile_text.h"

namespace vexlo_utility {

void NewKeyPlacement::note_new_key(GKeyFile *key_file, const gchar *group_name,
                                   const gchar *key) {
  if (!decided_) {
    decided_ = true;
    if (!g_key_file_has_group(key_file, group_name)) {
      add_group_at_end(key_file, group_name);
      return;
    }
    group_name_.reset(g_strdup(group_name));
    keys_.reset(g_ptr_array_new_with_free_func(g_free));
  }
  if (group_name_)
    g_ptr_array_add(keys_.get(), g_strdup(key));
}

namespace {

// Parses @text into @key_file only when it comes out again exactly: a line the parser reads
// otherwise than it was written (a value ending in a carriage return loses it) would change the
// file beyond the new keys. Tried on a key file of its own first, so that @key_file is left as it
// is when @text does not qualify.
gboolean parse_when_written_back_exactly(GKeyFile *key_file, const GString *text) {
  KeyFilePtr trial(g_key_file_new());
  if (!g_key_file_load_from_data(trial.get(), text->str, text->len, LOAD_FLAGS, NULL))
    return FALSE;
  gsize length = 0;
  const CharPtr written(text_as_written(trial.get(), &length));
  if (length != text->len || memcmp(written.get(), text->str, length) != 0)
    return FALSE;
  return g_key_file_load_from_data(key_file, text->str, text->len, LOAD_FLAGS, NULL);
}

}  // namespace

// When the text does not parse back as itself, the keys stay where the layer put them.
void NewKeyPlacement::place_noted_keys(GKeyFile *key_file) {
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
  const CharPtr text(text_as_written(key_file, &length));
  StringPtr placed(with_lines_below_last_key(text.get(), length, group_name, lines.get()));
  if (placed && parse_when_written_back_exactly(key_file, placed.get()))
    return;
  for (guint i = 0; i < keys_->len; ++i)
    g_key_file_set_value(key_file, group_name,
                         static_cast<const gchar *>(g_ptr_array_index(keys_.get(), i)),
                         static_cast<const gchar *>(g_ptr_array_index(values.get(), i)));
}

}  // namespace vexlo_utility
