// The hidden names a writer keeps beside the file it replaces: ".<name><tail>". Internal and header
// only; the companion names its temporary files so, and the writers' lock names its lock file so.
#ifndef VEXLO_COMMON_HIDDEN_NAME_H
#define VEXLO_COMMON_HIDDEN_NAME_H

#include <glib.h>
#include <limits.h>
#include <string.h>

#include "glib_holders.h"

// ".<name><tail>", within NAME_MAX: a name too long for that keeps its beginning and gets a hash
// of the whole, so that two long names of one directory still get different hidden names.
inline CharPtr hidden_name_beside(const gchar *name, const gchar *tail) {
  const gsize room = NAME_MAX - 1 - strlen(tail);
  if (strlen(name) <= room)
    return CharPtr(g_strconcat(".", name, tail, NULL));
  CharPtr hash(g_strdup_printf("~%08x", g_str_hash(name)));
  CharPtr start(g_strndup(name, room - strlen(hash.get())));
  return CharPtr(g_strconcat(".", start.get(), hash.get(), tail, NULL));
}

#endif
