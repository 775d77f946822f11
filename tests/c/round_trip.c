/* Writes a value of every tag, through the VEXLO_SET_* macros, through raw triples and through
 * change records of the VEXLO_CHANGE_SET_* macros, reads each back through the VEXLO_GET_* macros,
 * raw triples and (what the change records wrote) read records of the VEXLO_READ_* macros, and
 * compares exactly: doubles bit for bit,
 * so that a float ABI mistake (values passed in the wrong registers, a broken soft-float
 * conversion) or a lossy text form shows. */
#include <stdint.h>

#include "check.h"
#include "vexlo_utility.h"

/* Puts one set of writes and exact reads through three ways of calling the library, each way with
   a file of its own. main() uses one number to pick both the way and the file name, then runs
   check_every_tag() on the new file and check_doubles(), which adds a second group to the same
   file. Both return how many CHECKs they ran, while failures gather in the counter of check.h.
   check_finish() prints the two numbers and turns the failures into the exit status. */
typedef struct {
  const gchar *key;
  gdouble value;
} DoubleCase;

/* 0x1p-1074 is the smallest subnormal; -0.0 differs from 0.0 in its sign bit only. */
static const DoubleCase double_cases[] = {
  {"tenth", 0.1},           {"huge", 1e300},       {"negative_zero", -0.0},
  {"smallest_subnormal", 0x1p-1074}, {"largest", 1.7976931348623157e308},
  {"third", 1.0 / 3.0},     {"negative", -2.5e-300},
};

/* The == operator holds -0.0 and 0.0 equal, so a lost sign would pass it; comparing the bytes
   catches that. */
static gboolean same_bits(gdouble a, gdouble b) { return memcmp(&a, &b, sizeof a) == 0; }

/* How the values are written; the reads go through the macros for all but raw triples. */
enum { THROUGH_TRIPLES, THROUGH_MACROS, THROUGH_CHANGES };

/* Writes and reads each case with calls of its own, so every later write also has to carry along
   the keys already in the file. With the seven cases of the table it returns 7 * 3 = 21. */
static int check_doubles(const gchar *path, int through)
{
  int checks = 0;
  gsize i;
  for (i = 0; i < G_N_ELEMENTS(double_cases); ++i) {
    const DoubleCase *c = &double_cases[i];
    GError *error = NULL;
    /* No case has the value 42.0, so a read that reports success but stores nothing fails the
       comparison below. */
    gdouble read = 42.0;
    gboolean wrote, got;
    if (through == THROUGH_CHANGES) {
      const VexloChange change = VEXLO_CHANGE_SET_DOUBLE("doubles", c->key, c->value);
      wrote = vexlo_apply_changes(path, &change, 1, VEXLO_MODE_POLICY_DEFAULT, 0, NULL, &error);
    } else if (through == THROUGH_MACROS) {
      wrote = vexlo_set_group_name_and_key_value_pairs(&error, path, "doubles",
                                                       VEXLO_SET_DOUBLE(c->key, c->value), NULL);
    } else {
      /* A variadic call does not convert an argument to the type its tag names, so the value
         itself has to be a gdouble. The NULL in the place of a key ends the list. */
      wrote = vexlo_set_group_name_and_key_value_pairs(&error, path, "doubles", c->key,
                                                       G_TYPE_DOUBLE, c->value, NULL);
    }
    CHECK(wrote, "writing %s: %s", c->key, error ? error->message : "");
    /* GLib wants the error location to be NULL when it is handed to the next call; clearing one
       that is still NULL does nothing. */
    g_clear_error(&error);
    if (through == THROUGH_CHANGES) {
      VexloRead reads[1];
      reads[0] = VEXLO_READ_DOUBLE(c->key, &read);
      got = vexlo_get_values(path, "doubles", reads, 1, NULL, &error);
    } else if (through == THROUGH_MACROS) {
      got = vexlo_get_key_value_pairs_from_group(&error, path, "doubles",
                                                 VEXLO_GET_DOUBLE(c->key, &read), NULL);
    } else {
      got = vexlo_get_key_value_pairs_from_group(&error, path, "doubles", c->key, G_TYPE_DOUBLE,
                                                 &read, NULL);
    }
    CHECK(got, "reading %s: %s", c->key, error ? error->message : "");
    g_clear_error(&error);
    /* CHECK does not return, so this also runs after a failed read. The %a form shows a difference
       in the last bit, which a rounded decimal could hide. */
    CHECK(same_bits(read, c->value), "%s: wrote %a, read %a", c->key, c->value, read);
    checks += 3;
  }
  return checks;
}

/* One write of every tag, then one read of all of them, with values at the ends of each range. */
static int check_every_tag(const gchar *path, int through)
{
  GError *error = NULL;
  /* Each starting value differs from the one written, so a destination left untouched shows up as
     a failure. */
  gboolean flag = FALSE;
  gint small = 0, large = 0;
  gint64 low = 0, high = 0;
  guint64 top = 0;
  gdouble ratio = 0.0;
  gchar *text = NULL;
  /* Two-byte UTF-8 characters, brackets, an equals sign and quotes, then a tab and a final
     backslash, which a key file string stores as escapes. */
  const gchar *written_text = "gr\xc3\xbc\xc3\x9f [x] = \"y\"\ttab\\";
  gboolean ok;

  if (through == THROUGH_CHANGES) {
    /* The last four records set a key and a group and then drop them. The file is new, so the
       drops find something only if the records take effect in array order. */
    VexloChange changes[] = {
      VEXLO_CHANGE_SET_BOOLEAN("tags", "flag", TRUE),
      VEXLO_CHANGE_SET_INT("tags", "small", G_MININT),
      VEXLO_CHANGE_SET_INT("tags", "large", G_MAXINT),
      VEXLO_CHANGE_SET_INT64("tags", "low", G_MININT64),
      VEXLO_CHANGE_SET_INT64("tags", "high", G_MAXINT64),
      VEXLO_CHANGE_SET_UINT64("tags", "top", G_MAXUINT64),
      VEXLO_CHANGE_SET_DOUBLE("tags", "ratio", 1),
      VEXLO_CHANGE_SET_STRING("tags", "text", written_text),
      VEXLO_CHANGE_SET_STRING("tags", "gone", "x"), VEXLO_CHANGE_DROP_KEY("tags", "gone"),
      VEXLO_CHANGE_SET_INT("dropped", "k", 1), VEXLO_CHANGE_DROP_GROUP("dropped"),
    };
    ok = vexlo_apply_changes(path, changes, G_N_ELEMENTS(changes), VEXLO_MODE_POLICY_DEFAULT, 0,
                             NULL, &error);
  } else if (through == THROUGH_MACROS) {
    /* The ratio is given as the int 1, so the macro has to turn it into a double before it reaches
       the variadic call. */
    ok = vexlo_set_group_name_and_key_value_pairs(
        &error, path, "tags", VEXLO_SET_BOOLEAN("flag", TRUE), VEXLO_SET_INT("small", G_MININT),
        VEXLO_SET_INT("large", G_MAXINT), VEXLO_SET_INT64("low", G_MININT64),
        VEXLO_SET_INT64("high", G_MAXINT64), VEXLO_SET_UINT64("top", G_MAXUINT64),
        VEXLO_SET_DOUBLE("ratio", 1), VEXLO_SET_STRING("text", written_text), NULL);
  } else {
    /* Here the ratio must be spelled 1.0: a plain 1 would be passed as an int under a double's
       tag. */
    ok = vexlo_set_group_name_and_key_value_pairs(
        &error, path, "tags", "flag", G_TYPE_BOOLEAN, TRUE, "small", G_TYPE_INT, G_MININT,
        "large", G_TYPE_INT, G_MAXINT, "low", G_TYPE_INT64, G_MININT64, "high", G_TYPE_INT64,
        G_MAXINT64, "top", G_TYPE_UINT64, G_MAXUINT64, "ratio", G_TYPE_DOUBLE, 1.0, "text",
        G_TYPE_STRING, written_text, NULL);
  }
  CHECK(ok, "writing every tag: %s", error ? error->message : "");
  g_clear_error(&error);

  if (through == THROUGH_CHANGES) {
    /* The call below is given the length of the whole array, so every element has to be filled. */
    VexloRead reads[8];
    reads[0] = VEXLO_READ_BOOLEAN("flag", &flag);
    reads[1] = VEXLO_READ_INT("small", &small);
    reads[2] = VEXLO_READ_INT("large", &large);
    reads[3] = VEXLO_READ_INT64("low", &low);
    reads[4] = VEXLO_READ_INT64("high", &high);
    reads[5] = VEXLO_READ_UINT64("top", &top);
    reads[6] = VEXLO_READ_DOUBLE("ratio", &ratio);
    reads[7] = VEXLO_READ_STRING("text", &text);
    ok = vexlo_get_values(path, "tags", reads, G_N_ELEMENTS(reads), NULL, &error);
  } else if (through == THROUGH_MACROS) {
    ok = vexlo_get_key_value_pairs_from_group(
        &error, path, "tags", VEXLO_GET_BOOLEAN("flag", &flag), VEXLO_GET_INT("small", &small),
        VEXLO_GET_INT("large", &large), VEXLO_GET_INT64("low", &low),
        VEXLO_GET_INT64("high", &high), VEXLO_GET_UINT64("top", &top),
        VEXLO_GET_DOUBLE("ratio", &ratio), VEXLO_GET_STRING("text", &text), NULL);
  } else {
    /* Only the tag tells the library how wide a destination is; &small under G_TYPE_INT64 would
       have eight bytes stored into a four-byte gint. */
    ok = vexlo_get_key_value_pairs_from_group(
        &error, path, "tags", "flag", G_TYPE_BOOLEAN, &flag, "small", G_TYPE_INT, &small,
        "large", G_TYPE_INT, &large, "low", G_TYPE_INT64, &low, "high", G_TYPE_INT64, &high,
        "top", G_TYPE_UINT64, &top, "ratio", G_TYPE_DOUBLE, &ratio, "text", G_TYPE_STRING, &text,
        NULL);
  }
  CHECK(ok, "reading every tag: %s", error ? error->message : "");
  g_clear_error(&error);
  CHECK(flag == TRUE, "flag %d", flag);
  CHECK(small == G_MININT, "small %d", small);
  CHECK(large == G_MAXINT, "large %d", large);
  CHECK(low == G_MININT64, "low %" G_GINT64_FORMAT, low);
  CHECK(high == G_MAXINT64, "high %" G_GINT64_FORMAT, high);
  CHECK(top == G_MAXUINT64, "top %" G_GUINT64_FORMAT, top);
  CHECK(same_bits(ratio, 1.0), "ratio %a", ratio);
  /* text is still NULL if the read stored nothing, hence the test before strcmp() and again for
     the message. */
  CHECK(text && strcmp(text, written_text) == 0, "text '%s'", text ? text : "(null)");
  g_free(text);
  /* Two CHECKs for the calls and eight for the values; the number has to follow when a CHECK is
     added or taken away. */
  return 10;
}

int main(void)
{
  int checks = 0;
  /* Indexed by the THROUGH_* constants, so the order has to match the enum. */
  static const char *const names[] = {"triples.conf", "macros.conf", "changes.conf"};
  int through;
  for (through = THROUGH_TRIPLES; through <= THROUGH_CHANGES; ++through) {
    gchar *path = check_path(names[through]);
    checks += check_every_tag(path, through);
    checks += check_doubles(path, through);
    g_free(path);
  }
  /* Each way counts 10 + 21 = 31 checks, 93 in all. This comes last because it deletes the scratch
     directory and frees its path. */
  return check_finish("round_trip", checks);
}
