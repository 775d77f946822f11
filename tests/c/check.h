/* Shared by the C checks: a failure counter, a scratch directory and a few comparisons, in plain
 * C with GLib, so that the checks build wherever the library does (musl, soft float). */
#ifndef VEXLO_C_CHECK_H
#define VEXLO_C_CHECK_H

#include <stdio.h>
#include <string.h>

#include <glib.h>
#include <glib/gstdio.h>

static int check_failures = 0;

#define CHECK(condition, ...) \
  do { \
    if (!(condition)) { \
      ++check_failures; \
      fprintf(stderr, "%s:%d: FAIL (%s): ", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__); \
      fputc('\n', stderr); \
    } \
  } while (0)

/* A fresh directory of its own for the program's files; removed again by check_finish(). */
static gchar *check_directory = NULL;

static gchar *check_path(const gchar *name)
{
  if (!check_directory)
    check_directory = g_dir_make_tmp("vexlo-c-check-XXXXXX", NULL);
  return g_build_filename(check_directory, name, NULL);
}

static int check_finish(const char *program, int checks)
{
  if (check_directory) {
    GDir *dir = g_dir_open(check_directory, 0, NULL);
    const gchar *name;
    while (dir && (name = g_dir_read_name(dir))) {
      gchar *path = g_build_filename(check_directory, name, NULL);
      g_remove(path);
      g_free(path);
    }
    if (dir)
      g_dir_close(dir);
    g_rmdir(check_directory);
    g_free(check_directory);
  }
  printf("%s: %d checks, %d failed\n", program, checks, check_failures);
  return check_failures ? 1 : 0;
}

#endif
