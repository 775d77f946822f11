// What `get` and `show` share: the lines they print for the shell, and the strings one read of
// `get` hands out.
#ifndef VEXLO_PARAM_READ_VALUES_H
#define VEXLO_PARAM_READ_VALUES_H

#include <glib.h>

#include "glib_holders.h"

// The strings the reader hands out for the keys of one read, NULL for an absent key.
class ReadStrings {
 public:
  explicit ReadStrings(gsize count) : count_(count), strings_(new_array<gchar *>(count)) {}
  ~ReadStrings() {
    for (gsize i = 0; i < count_; ++i)
      g_free(strings_[i]);
  }
  ReadStrings(const ReadStrings &) = delete;
  ReadStrings &operator=(const ReadStrings &) = delete;

  gchar **destination(gsize index) { return &strings_[index]; }
  const gchar *operator[](gsize index) const { return strings_[index]; }

 private:
  gsize count_;
  ArrayPtr<gchar *> strings_;
};

// Whether @name can be a shell variable's name.
gboolean is_shell_name(const gchar *name);

// Appends NAME='VALUE' for the shell's eval, ended by a newline or, for -z, a NUL.
void append_shell_line(GString *output, const gchar *name, const gchar *value,
                       gboolean null_terminated);

#endif
