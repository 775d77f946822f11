// Room for a reader destination of any supported tag, for tests that pick the tag at run time.
#ifndef VEXLO_TESTS_ANY_DESTINATION_H
#define VEXLO_TESTS_ANY_DESTINATION_H

#include <glib.h>

union AnyDestination {
  gboolean boolean_value;
  gint int_value;
  gint64 int64_value;
  guint64 uint64_value;
  gdouble double_value;
  gchar *str_value;
};

#endif
