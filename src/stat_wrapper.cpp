// g_stat_wrapper(): the exported pass-through to the platform's stat() on the large-file status
// record, its result and errno unchanged.

#include <sys/stat.h>

#include "vexlo_utility.h"

extern "C" int g_stat_wrapper(const gchar *filename, struct stat64 *buf) {
  return stat64(filename, buf);
}
