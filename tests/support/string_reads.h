// One reader call with any number of string keys, its typed list built at run time with libffi's
// variadic calls: a list of thousands of triples cannot be written out in source.
#ifndef VEXLO_TESTS_STRING_READS_H
#define VEXLO_TESTS_STRING_READS_H

#include <glib.h>

#include <string>
#include <vector>

// Reads every key of @keys in @group_name into the matching element of @values (resized to fit)
// in one call of vexlo_get_key_value_pairs_from_group(); returns its result.
gboolean read_strings_in_one_call(const std::string &path, const char *group_name,
                                  const std::vector<std::string> &keys,
                                  std::vector<gchar *> *values, GError **error);

#endif
