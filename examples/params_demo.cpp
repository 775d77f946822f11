// A tour of the library: writes a parameter file and lists its groups.
//
// Usage: params_demo [FILE]   (default: a new file in a fresh temporary directory)

#include <stdio.h>
#include <unistd.h>

#include "mirelo_file.h"
#include "vexlo_utility.h"

namespace {

int fail(const char *what, GError *error) {
  fprintf(stderr, "params_demo: %s: %s\n", what, error ? error->message : "failed");
  g_clear_error(&error);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  gchar *directory = nullptr;
  gchar *path = nullptr;
  if (argc > 1) {
    path = g_strdup(argv[1]);
  } else {
    directory = g_dir_make_tmp("params_demo-XXXXXX", NULL);
    path = g_build_filename(directory, "device.conf", NULL);
  }
  GError *error = nullptr;
  int status = 0;

  static const char initial[] = "# Device settings\n[network]\nhostname=sensor-7\n\n[logging]\nlevel=2\n";
  if (!mirelo_set_file_contents_with_sync_mode(path, initial, sizeof initial - 1, VEXLO_DEFAULT_FILE_MODE,
                                               &error))
    return fail("write", error);
  printf("wrote %s\n", path);

  gchar **groups = nullptr;
  gsize count = 0;
  if (!vexlo_get_all_groups(path, &groups, &count, &error))
    return fail("list groups", error);
  printf("%" G_GSIZE_FORMAT " groups:", count);
  for (gsize i = 0; i < count; ++i)
    printf(" [%s]", groups[i]);
  printf("\n");
  g_strfreev(groups);

  if (directory) {
    remove(path);
    rmdir(directory);
  }
  g_free(path);
  g_free(directory);
  return status;
}
