// A C++98/03 caller of the C header: it compiles in those standards without the typed list macros,
// whose checks need C++11, and passes its triples written out. Built once per standard; exits 0
// when the values written read back. No test framework: GoogleTest itself needs C++14.

#include <stdio.h>
#include <string.h>

#include <glib/gstdio.h>

#include "vexlo_utility.h"

#if defined(VEXLO_SET_INT) || defined(VEXLO_GET_INT)
#error "the typed list macros need C++11 and must not be offered before it"
#endif

namespace {

int failures = 0;

void check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  GError *error = NULL;
  gchar *dir = g_dir_make_tmp("vexlo-old-cxx-XXXXXX", &error);
  if (dir == NULL) {
    fprintf(stderr, "FAIL: no temporary directory: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  gchar *file = g_build_filename(dir, "params.conf", NULL);

  check(vexlo_set_group_name_and_key_value_pairs(&error, file, "g", "port", G_TYPE_INT, 8080,
                                                 "big", G_TYPE_INT64, G_GINT64_CONSTANT(1) << 40,
                                                 "ratio", G_TYPE_DOUBLE, 0.5, "host",
                                                 G_TYPE_STRING, "sensor-7", NULL) == TRUE,
        "write");
  gint port = 0;
  gint64 big = 0;
  gdouble ratio = 0;
  gchar *host = NULL;
  check(vexlo_get_key_value_pairs_from_group(&error, file, "g", "port", G_TYPE_INT, &port, "big",
                                             G_TYPE_INT64, &big, "ratio", G_TYPE_DOUBLE, &ratio,
                                             "host", G_TYPE_STRING, &host, NULL) == TRUE,
        "read");
  check(port == 8080 && big == G_GINT64_CONSTANT(1) << 40 && ratio == 0.5, "numbers read back");
  check(host != NULL && strcmp(host, "sensor-7") == 0, "string read back");
  g_free(host);

  check(vexlo_remove_key_from_group(file, "g", "host", &error) == TRUE, "remove");
  gchar **groups = NULL;
  gsize length = 0;
  check(vexlo_get_all_groups(file, &groups, &length, &error) == TRUE && length == 1 &&
            strcmp(groups[0], "g") == 0,
        "list");
  g_strfreev(groups);
  if (error != NULL) {
    fprintf(stderr, "FAIL: %s\n", error->message);
    g_error_free(error);
    ++failures;
  }

  g_remove(file);
  g_rmdir(dir);
  g_free(file);
  g_free(dir);
  return failures == 0 ? 0 : 1;
}
