// One sample of every tag, written and read through the VEXLO_SET_/VEXLO_GET_/VEXLO_READ_
// macros. The functions are compiled twice, as C (macro_lists.c) and as C++
// (macro_lists_cpp.cpp), since the macros expand differently in the two languages.
#ifndef VEXLO_TESTS_MACRO_LISTS_H
#define VEXLO_TESTS_MACRO_LISTS_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct {
  gboolean flag;
  gboolean off;
  gint port;
  gint64 big;
  gint64 smallest;
  guint64 count;
  guint64 largest;
  gdouble ratio;
  gdouble gain;
  gchar *label;
  gint after;
} MacroSample;

gboolean macro_sample_write_c(GError **error, const gchar *path);
gboolean macro_sample_read_c(GError **error, const gchar *path, MacroSample *sample);
gboolean macro_sample_write_cpp(GError **error, const gchar *path);
gboolean macro_sample_read_cpp(GError **error, const gchar *path, MacroSample *sample);
/* The same read as one array of VEXLO_READ_ records. */
gboolean macro_sample_read_records_c(GError **error, const gchar *path, MacroSample *sample);
gboolean macro_sample_read_records_cpp(GError **error, const gchar *path, MacroSample *sample);

/* A list of changes made with the VEXLO_CHANGE_ macros: the sample's port and label in "sample"
 * set again, its "after" removed, a group "extra" set (one value of each number tag and a truth
 * value) and the group "gone" removed, in one write with the mode kept; then the keys of "sample"
 * listed into @keys. */
gboolean macro_changes_apply_c(GError **error, const gchar *path, gchar ***keys);
gboolean macro_changes_apply_cpp(GError **error, const gchar *path, gchar ***keys);

G_END_DECLS

#endif
