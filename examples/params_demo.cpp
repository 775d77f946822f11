// A tour of the library: writes typed values into a parameter file, lists its groups, reads the
// values back and removes a key and a group.
//
// Usage: params_demo [FILE]   (default: a new file in a fresh temporary directory)

#include <stdio.h>
#include <unistd.h>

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

  // Each value goes with the C type of its tag: a gint64 for G_TYPE_INT64, a gdouble for
  // G_TYPE_DOUBLE.
  if (!vexlo_set_group_name_and_key_value_pairs(
          &error, path, "network",
          "hostname", G_TYPE_STRING, "sensor-7",
          "dhcp", G_TYPE_BOOLEAN, TRUE,
          "port", G_TYPE_INT, 8080,
          NULL))
    return fail("write [network]", error);
  if (!vexlo_set_group_name_and_key_value_pairs_mode(
          &error, path, 0600, "calibration",
          "offset_ns", G_TYPE_INT64, G_GINT64_CONSTANT(-1500000000000),
          "serial", G_TYPE_UINT64, G_GUINT64_CONSTANT(18446744073709551615),
          "gain", G_TYPE_DOUBLE, 1.0625,
          "label", G_TYPE_STRING, "\"factory default\"",
          NULL))
    return fail("write [calibration]", error);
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

  // Preset defaults survive for keys the group lacks ("timeout" here).
  gchar *hostname = nullptr, *label = nullptr;
  gboolean dhcp = FALSE;
  gint port = 0, timeout = 30;
  gint64 offset_ns = 0;
  guint64 serial = 0;
  gdouble gain = 0.0;
  if (!vexlo_get_key_value_pairs_from_group(&error, path, "network",
                                            "hostname", G_TYPE_STRING, &hostname,
                                            "dhcp", G_TYPE_BOOLEAN, &dhcp,
                                            "port", G_TYPE_INT, &port,
                                            "timeout", G_TYPE_INT, &timeout,
                                            NULL))
    return fail("read [network]", error);
  if (!vexlo_get_key_value_pairs_from_group(&error, path, "calibration",
                                            "offset_ns", G_TYPE_INT64, &offset_ns,
                                            "serial", G_TYPE_UINT64, &serial,
                                            "gain", G_TYPE_DOUBLE, &gain,
                                            "label", G_TYPE_STRING, &label,
                                            NULL))
    return fail("read [calibration]", error);
  printf("network: hostname=%s dhcp=%s port=%d timeout=%d (default)\n", hostname,
         dhcp ? "yes" : "no", port, timeout);
  printf("calibration: offset_ns=%" G_GINT64_FORMAT " serial=%" G_GUINT64_FORMAT
         " gain=%g label=%s (quotes removed)\n",
         offset_ns, serial, gain, label);
  g_free(hostname);
  g_free(label);

  // Removals keep the permissions the file has (0600, from the _mode write above).
  if (!vexlo_remove_key_from_group(path, "network", "dhcp", &error))
    return fail("remove key", error);
  if (!vexlo_remove_group(path, "calibration", &error))
    return fail("remove group", error);
  if (!vexlo_get_all_groups(path, &groups, &count, &error))
    return fail("list groups", error);
  printf("after removing network/dhcp and [calibration]: %" G_GSIZE_FORMAT " group [%s]\n", count,
         groups[0]);
  g_strfreev(groups);

  // Failures come back as a GError in the library's domain.
  if (!vexlo_remove_key_from_group(path, "network", "dhcp", &error)) {
    printf("removing it again fails with code %d: %s\n", error->code, error->message);
    g_clear_error(&error);
  }

  if (directory) {
    remove(path);
    rmdir(directory);
  }
  g_free(path);
  g_free(directory);
  return status;
}
