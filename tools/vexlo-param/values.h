// The tool's value types, stated once: the name `get --type` takes, the option of `set` that
// gives a typed pair, the library's tag, and the strict parsing and printing of each.
#ifndef VEXLO_PARAM_VALUES_H
#define VEXLO_PARAM_VALUES_H

#include <glib-object.h>

#include "glib_holders.h"
#include "messages.h"
#include "vexlo_utility.h"

struct ValueType {
  const gchar *name;         // for `get --type=NAME`
  const gchar *pair_option;  // `set`'s option for a pair of this type; NULL: a plain KEY=VALUE
  GType tag;
  const gchar *expected;     // what a value must look like, for the message that refuses one
};

extern const ValueType VALUE_TYPES[];
extern const gsize VALUE_TYPE_COUNT;
// The type of a plain pair and of `get` without --type.
extern const ValueType &STRING_TYPE;

// NULL when no type has this name.
const ValueType *find_value_type(const gchar *name);
// The names of every type, as "string, bool, ... or double", for the message that refuses another.
CharPtr list_value_type_names();

// A value with the C type of its tag, as the library's typed lists and changes carry it.

// Parses @text strictly as @type: the whole text, decimal, in range. Strings are taken as they are;
// the library checks that they are UTF-8.
gboolean parse_value(const ValueType &type, const gchar *text, VexloValue *ret_value);

// Reports a value that parse_value() refused, given for @where ("--default", "key 'port'") in a
// command on @file, with the words of fail_value() in messages.h.
ExitStatus fail_value(const ValueType &type, const gchar *text, const FileName &file,
                      const Subject &subject, const gchar *where);

constexpr gsize VALUE_TEXT_SIZE = G_ASCII_DTOSTR_BUF_SIZE;

// The text the file holds for @value: what the key-file layer writes for its type (doubles in
// g_ascii_dtostr's form, as g_key_file_set_double writes them).
const gchar *format_value(GType tag, const VexloValue &value, gchar (&buffer)[VALUE_TEXT_SIZE]);

#endif
