// The hidden names a writer keeps beside the file it replaces: ".<name><tail>". Internal and header
// only; the companion names its temporary files so, and the writers' lock names its lock file so.
#ifndef VEXLO_COMMON_HIDDEN_NAME_H
#define VEXLO_COMMON_HIDDEN_NAME_H

#include <glib.h>
#include <limits.h>
#include <string.h>
#include <sys/random.h>

#include "glib_holders.h"

// Hex digits of the hash that tells two shortened names apart: 64 bits of SHA-256, so that two
// long names never share a lock or a temporary file by chance, and a user who picks a name cannot
// make it collide with a given one.
constexpr gsize kHiddenNameHashDigits = 16;

// ".<name><tail>", within NAME_MAX: a name too long for that keeps its beginning and gets a hash
// of the whole.
inline CharPtr hidden_name_beside(const gchar *name, const gchar *tail) {
  const gsize room = NAME_MAX - 1 - strlen(tail);
  if (strlen(name) <= room)
    return CharPtr(g_strconcat(".", name, tail, NULL));
  CharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, name, -1));
  digest.get()[kHiddenNameHashDigits] = '\0';
  CharPtr start(g_strndup(name, room - 1 - kHiddenNameHashDigits));
  return CharPtr(g_strconcat(".", start.get(), "~", digest.get(), tail, NULL));
}

constexpr gsize kUnpredictableBytes = 9;  // 72 bits: as good as unguessable

// ".<name><tail>.<18 hex digits>", a name of the same form that nobody can guess ahead; empty with
// errno set when the system gives no random bytes.
inline CharPtr unpredictable_hidden_name(const gchar *name, const gchar *tail) {
  guchar random_bytes[kUnpredictableBytes];
  if (getrandom(random_bytes, sizeof random_bytes, 0) != sizeof random_bytes)
    return nullptr;
  gchar random_tail[64];
  gchar *at = random_tail + g_snprintf(random_tail, sizeof random_tail - 2 * kUnpredictableBytes,
                                       "%s.", tail);
  for (guchar byte : random_bytes)
    at += g_snprintf(at, 3, "%02x", byte);
  return hidden_name_beside(name, random_tail);
}

#endif
