// VEXLO_ASSERT: the library's check of a programming error, fatal and never compiled out.
#ifndef VEXLO_SRC_ASSERTION_H
#define VEXLO_SRC_ASSERTION_H

#include <glib.h>

// GLib's g_assert names __FILE__ (a build path) and, in C++, a full signature; the reports of this
// library name its module and the plain function instead. The expression is reported as written.
#define VEXLO_ASSERT(expr) VEXLO_ASSERT_REPORTING(expr, #expr)

// As VEXLO_ASSERT, but reports @expression_text, for checks whose condition is shared code and
// whose words are data (the reader's destinations).
#define VEXLO_ASSERT_REPORTING(condition, expression_text)                                          \
  G_STMT_START {                                                                                    \
    if (G_LIKELY(condition))                                                                        \
      ;                                                                                             \
    else                                                                                            \
      g_assertion_message_expr(NULL, "vexlo_utility", __LINE__, __func__, expression_text);         \
  }                                                                                                 \
  G_STMT_END

#endif
