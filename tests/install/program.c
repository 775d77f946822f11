/* An outside program, built against an installed prefix with pkg-config's flags: writes typed
 * values with the macros, reads them back and prints them.
 * Usage: program FILE */
#include <stdio.h>

#include <vexlo_utility.h>

/* Round-trips four typed values through one file. Write and read share a condition, so the read
   runs only after a successful write and error tells of whichever failed. Exit status is 2 for a
   wrong argument count, 1 for a failed call and 0 after printing. */
int main(int argc, char **argv)
{
  GError *error = NULL;
  gchar *host = NULL;
  gint port = 0;
  gint64 uptime = 0;
  gdouble ratio = 0.0;

  if (argc != 2)
    return 2;
  /* 5 and 1 are int literals given for a 64-bit and a double value; a good run prints sensor-7
     8080 5 1.0. */
  if (!vexlo_set_group_name_and_key_value_pairs(&error, argv[1], "network",
                                                VEXLO_SET_STRING("host", "sensor-7"),
                                                VEXLO_SET_INT("port", 8080),
                                                VEXLO_SET_INT64("uptime", 5),
                                                VEXLO_SET_DOUBLE("ratio", 1),
                                                NULL) ||
      !vexlo_get_key_value_pairs_from_group(&error, argv[1], "network",
                                            VEXLO_GET_STRING("host", &host),
                                            VEXLO_GET_INT("port", &port),
                                            VEXLO_GET_INT64("uptime", &uptime),
                                            VEXLO_GET_DOUBLE("ratio", &ratio),
                                            NULL)) {
    fprintf(stderr, "program: %s\n", error->message);
    g_clear_error(&error);
    return 1;
  }
  printf("%s %d %" G_GINT64_FORMAT " %.1f\n", host, port, uptime, ratio);
  /* The string read back belongs to the caller. */
  g_free(host);
  return 0;
}
