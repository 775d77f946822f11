/* The library's refusals as a C program sees them (error domain, code, message, nothing written)
 * and the permission modes of the files it writes, including g_stat_wrapper(). */
/* A caller of g_stat_wrapper() needs the C library's large-file status record. */
#ifndef _LARGEFILE64_SOURCE
#define _LARGEFILE64_SOURCE 1
#endif
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "vexlo_utility.h"

/* Provokes refusals and reads back permission bits, counting each mismatch in check_failures,
   which alone decides the exit status. Refusals that need only a readable file are rows of
   error_cases: check_error_cases() rewrites the sample before each row, makes the call, then
   compares the error and the file's text, so no row depends on another. Refusals that need a
   missing path or a FIFO, and the modes left by successive writes and removals, have functions of
   their own. */
static const gchar *const sample = "[present]\nnumber=7\nword=seven\n";

/* Each call fails on the sample file (or where the file is missing) and leaves it as it was. */
typedef gboolean (*FailingCall)(const gchar *path, GError **error);

static gboolean read_missing_group(const gchar *path, GError **error)
{
  gint number = 0;
  return vexlo_get_key_value_pairs_from_group(error, path, "absent", VEXLO_GET_INT("number", &number), NULL);
}
/* The key exists, so the float tag is the only ground for a refusal. */
static gboolean read_unsupported_tag(const gchar *path, GError **error)
{
  gfloat number = 0;
  return vexlo_get_key_value_pairs_from_group(error, path, "present", "number", G_TYPE_FLOAT, &number, NULL);
}
static gboolean read_word_as_int(const gchar *path, GError **error)
{
  gint word = 0;
  return vexlo_get_key_value_pairs_from_group(error, path, "present", VEXLO_GET_INT("word", &word), NULL);
}
static gboolean remove_missing_key(const gchar *path, GError **error)
{
  return vexlo_remove_key_from_group(path, "present", "absent", error);
}
static gboolean write_mode_zero(const gchar *path, GError **error)
{
  return vexlo_set_group_name_and_key_value_pairs_mode(error, path, 0, "present", VEXLO_SET_INT("number", 8), NULL);
}
static gboolean write_bad_group_name(const gchar *path, GError **error)
{
  return vexlo_set_group_name_and_key_value_pairs(error, path, "a]b", VEXLO_SET_INT("number", 8), NULL);
}
/* The byte 0xff occurs nowhere in UTF-8. This refusal comes after the file is loaded and the pair
   fetched, but before the single write that ends the call. */
static gboolean write_string_not_utf8(const gchar *path, GError **error)
{
  return vexlo_set_group_name_and_key_value_pairs(error, path, "present", VEXLO_SET_STRING("word", "\xff"), NULL);
}

/* One refusal and what it must report. A row sets either message or message_start; with neither,
   g_str_has_prefix() would be handed NULL. */
typedef struct {
  const gchar *name;
  FailingCall call;
  gint code;
  /* Used as a printf format with the path as its one argument, so a literal percent sign must be
     doubled. */
  const gchar *message; /* %s stands for the file's path; NULL: only the start is fixed */
  const gchar *message_start;
} ErrorCase;

static const ErrorCase error_cases[] = {
  {"missing group", read_missing_group, VEXLO_ERROR_GROUP_NOT_FOUND, "Group absent is not found in %s", NULL},
  {"unsupported tag", read_unsupported_tag, VEXLO_ERROR_INVALID_VALUE, "Unsupported parameter type", NULL},
  {"value does not convert", read_word_as_int, VEXLO_ERROR_INVALID_VALUE, NULL,
   "Error getting param value word from group present. '"},
  {"missing key", remove_missing_key, VEXLO_ERROR_KEY_NOT_FOUND, NULL, "Error removing data from file, "},
  {"mode zero", write_mode_zero, VEXLO_ERROR_INVALID_VALUE, "Invalid file mode 0", NULL},
  {"bad group name", write_bad_group_name, VEXLO_ERROR_INVALID_VALUE, "Invalid group name a]b", NULL},
  {"string not UTF-8", write_string_not_utf8, VEXLO_ERROR_INVALID_VALUE, "String not UTF-8", NULL},
};

/* Returns a new string for the caller to free, or NULL when the file cannot be read, so test it
   before comparing. */
static gchar *contents_of(const gchar *path)
{
  gchar *text = NULL;
  return g_file_get_contents(path, &text, NULL, NULL) ? text : NULL;
}

static int check_error_cases(void)
{
  gsize i;
  for (i = 0; i < G_N_ELEMENTS(error_cases); ++i) {
    const ErrorCase *c = &error_cases[i];
    gchar *path = check_path("errors.conf");
    GError *error = NULL;
    gchar *after;
    CHECK(g_file_set_contents(path, sample, -1, NULL), "%s: preparing", c->name);
    CHECK(!c->call(path, &error), "%s: succeeded", c->name);
    CHECK(error && error->domain == VEXLO_ERROR && error->code == c->code, "%s: code %d",
          c->name, error ? error->code : -1);
    if (error && c->message) {
      gchar *expected = g_strdup_printf(c->message, path);
      CHECK(strcmp(error->message, expected) == 0, "%s: message '%s'", c->name, error->message);
      g_free(expected);
    } else if (error) {
      CHECK(g_str_has_prefix(error->message, c->message_start), "%s: message '%s'", c->name,
            error->message);
    }
    after = contents_of(path);
    CHECK(after && strcmp(after, sample) == 0, "%s: the file changed", c->name);
    g_free(after);
    g_clear_error(&error);
    g_free(path);
  }
  /* Five checks a row, the two message branches counting as one: 7 rows give 35. */
  return 5 * (int) G_N_ELEMENTS(error_cases);
}

static int check_missing_and_special_files(void)
{
  gchar *missing = check_path("missing.conf");
  gchar *fifo = check_path("fifo.conf");
  gchar *expected = g_strdup_printf("File %s does not exist", missing);
  GError *error = NULL;
  gint number = 0;
  struct stat status;

  CHECK(!vexlo_get_key_value_pairs_from_group(&error, missing, "present", VEXLO_GET_INT("number", &number), NULL),
        "reading a missing file succeeded");
  CHECK(error && error->code == VEXLO_ERROR_NOT_FOUND && strcmp(error->message, expected) == 0,
        "missing file: '%s'", error ? error->message : "");
  g_clear_error(&error);
  /* Mode -1 is refused before anything is loaded; access() runs only if the call failed, and must
     find no file. */
  CHECK(!vexlo_set_group_name_and_key_value_pairs_mode(&error, missing, -1, "g", VEXLO_SET_INT("k", 1), NULL) &&
        access(missing, F_OK) != 0, "a refused mode created the file");
  g_clear_error(&error);

  CHECK(mkfifo(fifo, 0600) == 0, "mkfifo: %s", g_strerror(errno));
  /* Nothing has the FIFO's other end open, so a plain blocking open would hang here rather than
     fail. */
  CHECK(!vexlo_set_group_name_and_key_value_pairs(&error, fifo, "g", VEXLO_SET_INT("k", 1), NULL),
        "writing over a FIFO succeeded");
  CHECK(error && error->code == VEXLO_ERROR_FAILED && strstr(error->message, "named pipe (FIFO)"),
        "FIFO: '%s'", error ? error->message : "");
  /* lstat() looks at the name itself, so a file renamed over the FIFO, or a link in its place,
     would show. */
  CHECK(lstat(fifo, &status) == 0 && S_ISFIFO(status.st_mode), "the FIFO was replaced");
  g_clear_error(&error);
  g_free(expected);
  g_free(fifo);
  g_free(missing);
  return 6;
}

/* Permission bits including set-user-ID, set-group-ID and sticky. The failure value 0xffff is
   above the largest masked value, 07777, so it equals no real mode. */
static unsigned mode_of(const gchar *path)
{
  struct stat status;
  return stat(path, &status) == 0 ? (unsigned) (status.st_mode & 07777) : 0xffffu;
}

static int check_modes(void)
{
  gchar *path = check_path("modes.conf");
  gchar *missing = check_path("not-there.conf");
  GError *error = NULL;
  struct stat64 status;
  gchar *text;

  /* The umask must not narrow the modes: they are set, not requested. */
  umask(077);
  CHECK(vexlo_set_group_name_and_key_value_pairs(&error, path, "g", VEXLO_SET_INT("k", 1), NULL), "write");
  CHECK(mode_of(path) == VEXLO_DEFAULT_FILE_MODE, "default mode %o", mode_of(path));
  /* Under umask 077 a merely requested 0604 would come out as 0600, which the next check would
     catch. The file exists already, so its earlier mode must be replaced too. */
  CHECK(vexlo_set_group_name_and_key_value_pairs_mode(&error, path, 0604, "g", VEXLO_SET_INT("j", 2), NULL),
        "write with a mode");
  CHECK(mode_of(path) == 0604, "mode %o", mode_of(path));
  /* Removal takes no mode, so the file must keep the 0604 of the write before. */
  CHECK(vexlo_remove_key_from_group(path, "g", "k", &error), "remove a key");
  CHECK(mode_of(path) == 0604, "mode after removing a key %o", mode_of(path));
  /* The writer without a mode argument passes the default, taking the file back from 0604; the
     group removal must then keep that. */
  CHECK(vexlo_set_group_name_and_key_value_pairs(&error, path, "h", VEXLO_SET_INT("k", 1), NULL), "write");
  CHECK(vexlo_remove_group(path, "h", &error), "remove a group");
  CHECK(mode_of(path) == VEXLO_DEFAULT_FILE_MODE, "mode after removing a group %o", mode_of(path));
  g_clear_error(&error);

  text = contents_of(path);
  CHECK(g_stat_wrapper(path, &status) == 0, "g_stat_wrapper: %s", g_strerror(errno));
  CHECK(text && status.st_size == (off_t) strlen(text) && (status.st_mode & 0777) == VEXLO_DEFAULT_FILE_MODE &&
        S_ISREG(status.st_mode), "g_stat_wrapper: size %lld mode %o", (long long) status.st_size,
        (unsigned) status.st_mode);
  /* Cleared so that a leftover ENOENT cannot pass for this call's own. */
  errno = 0;
  CHECK(g_stat_wrapper(missing, &status) == -1 && errno == ENOENT, "g_stat_wrapper on a missing file");
  g_free(text);
  g_free(missing);
  g_free(path);
  return 13;
}

int main(void)
{
  /* C leaves the order of these three calls open, so they must not rely on each other: their file
     names differ, and the umask set by check_modes() takes nothing from the FIFO's 0600. */
  int checks = check_error_cases() + check_missing_and_special_files() + check_modes();
  return check_finish("errors_and_modes", checks);
}
