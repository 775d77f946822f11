/* A tour of the library in C: writes typed values into a parameter file, lists its groups, reads
 * the values back and removes a key and a group.
 *
 * Usage: params_demo [FILE]   (default: a new file in a fresh temporary directory) */

#include <stdio.h>
#include <unistd.h>

#include "vexlo_utility.h"

static int fail(const char *what, GError *error)
{
  fprintf(stderr, "params_demo: %s: %s\n", what, error ? error->message : "failed");
  g_clear_error(&error);
  return 1;
}

int main(int argc, char **argv)
{
  gchar *directory = NULL;
  gchar *path = NULL;
  GError *error = NULL;
  gchar **groups = NULL;
  gsize count = 0;
  gsize i;
  /* Preset defaults survive for keys the group lacks ("timeout" here). */
  gchar *hostname = NULL, *label = NULL;
  gboolean dhcp = FALSE;
  gint port = 0, timeout = 30;
  gint64 offset_ns = 0;
  guint64 serial = 0;
  gdouble gain = 0.0;

  if (argc > 1) {
    path = g_strdup(argv[1]);
  } else {
    directory = g_dir_make_tmp("params_demo-XXXXXX", NULL);
    path = g_build_filename(directory, "device.conf", NULL);
  }

  /* Each VEXLO_SET_ macro is one key, tag and value triple, with the value converted to the C
   * type of its tag: VEXLO_SET_DOUBLE ("gain", 1) passes 1.0. The raw triples work too, but
   * then each value must have that type already. */
  if (!vexlo_set_group_name_and_key_value_pairs(&error, path, "network",
                                                VEXLO_SET_STRING("hostname", "sensor-7"),
                                                VEXLO_SET_BOOLEAN("dhcp", TRUE),
                                                VEXLO_SET_INT("port", 8080),
                                                NULL))
    return fail("write [network]", error);
  if (!vexlo_set_group_name_and_key_value_pairs_mode(
          &error, path, 0600, "calibration",
          VEXLO_SET_INT64("offset_ns", -1500000000000),
          VEXLO_SET_UINT64("serial", G_MAXUINT64),
          VEXLO_SET_DOUBLE("gain", 1.0625),
          VEXLO_SET_STRING("label", "\"factory default\""),
          NULL))
    return fail("write [calibration]", error);
  printf("wrote %s\n", path);

  if (!vexlo_get_all_groups(path, &groups, &count, &error))
    return fail("list groups", error);
  printf("%" G_GSIZE_FORMAT " groups:", count);
  for (i = 0; i < count; ++i)
    printf(" [%s]", groups[i]);
  printf("\n");
  g_strfreev(groups);

  /* A VEXLO_GET_ macro takes only a pointer of its tag's type: &port for VEXLO_GET_INT64 would
   * not compile. */
  if (!vexlo_get_key_value_pairs_from_group(&error, path, "network",
                                            VEXLO_GET_STRING("hostname", &hostname),
                                            VEXLO_GET_BOOLEAN("dhcp", &dhcp),
                                            VEXLO_GET_INT("port", &port),
                                            VEXLO_GET_INT("timeout", &timeout),
                                            NULL))
    return fail("read [network]", error);
  if (!vexlo_get_key_value_pairs_from_group(&error, path, "calibration",
                                            VEXLO_GET_INT64("offset_ns", &offset_ns),
                                            VEXLO_GET_UINT64("serial", &serial),
                                            VEXLO_GET_DOUBLE("gain", &gain),
                                            VEXLO_GET_STRING("label", &label),
                                            NULL))
    return fail("read [calibration]", error);
  printf("network: hostname=%s dhcp=%s port=%d timeout=%d (default)\n", hostname,
         dhcp ? "yes" : "no", port, timeout);
  printf("calibration: offset_ns=%" G_GINT64_FORMAT " serial=%" G_GUINT64_FORMAT
         " gain=%g label=%s (quotes removed)\n",
         offset_ns, serial, gain, label);
  g_free(hostname);
  g_free(label);

  /* Removals keep the permissions the file has (0600, from the _mode write above). */
  if (!vexlo_remove_key_from_group(path, "network", "dhcp", &error))
    return fail("remove key", error);
  if (!vexlo_remove_group(path, "calibration", &error))
    return fail("remove group", error);
  if (!vexlo_get_all_groups(path, &groups, &count, &error))
    return fail("list groups", error);
  printf("after removing network/dhcp and [calibration]: %" G_GSIZE_FORMAT " group [%s]\n", count,
         groups[0]);
  g_strfreev(groups);

  /* Failures come back as a GError in the library's domain. */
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
  return 0;
}
