/*
 * Fetches several keys of one group as strings through a single variadic library call built at run
 * time, and writes shell assignments whose values are quoted.
 */
#include "read_values.h"

#include "local_error.h"
#include "variadic_call.h"
#include "vexlo_utility.h"

int read_as_strings(const FileName &file, const gchar *group, const gchar *const *keys,
                    gsize count, ReadStrings *strings) {
  LocalError error;
  // Three fixed arguments, then a key, a type and a destination for each key: two keys make 3 + 3
  // * 2 = 9.
  VariadicCall call(3 + 3 * count);
  call.add_pointer(error.out());
  call.add_pointer(file.path);
  call.add_pointer(group);
  call.end_fixed_arguments();
  for (gsize i = 0; i < count; ++i) {
    call.add_pointer(keys[i]);
    call.add_tag(G_TYPE_STRING);
    call.add_pointer(strings->destination(i));
  }
  gboolean read = FALSE;
  if (!call.call(FFI_FN(vexlo_get_key_value_pairs_from_group), &read))
    return fail_call_preparation();
  // -1 tells the caller to go on, which no ExitStatus can be mistaken for, as none is negative.
  return read ? -1 : fail_with(error.get(), file, Subject{group});
}

gboolean is_shell_name(const gchar *name) {
  // An empty name fails here too, its first byte being the NUL.
  if (!g_ascii_isalpha(name[0]) && name[0] != '_')
    return FALSE;
  for (const gchar *c = name; *c; ++c)
    if (!g_ascii_isalnum(*c) && *c != '_')
      return FALSE;
  return TRUE;
}

void append_shell_line(GString *output, const gchar *name, const gchar *value,
                       gboolean null_terminated) {
  CharPtr quoted(g_shell_quote(value));
  g_string_append(output, name);
  g_string_append_c(output, '=');
  append_field(output, quoted.get(), null_terminated);
}
