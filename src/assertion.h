// VEXLO_ASSERT: the library's check of a programming error, fatal and never compiled out.
#ifndef VEXLO_SRC_ASSERTION_H
#define VEXLO_SRC_ASSERTION_H

#include <glib.h>

// GLib's g_assert names __FILE__ (a build path) and, in C++, a full signature; the reports of this
// library name its module and the plain function instead. The expression is reported as written.
//
// The texts of these reports are fixed for callers: the module "vexlo_utility", the function's
// name (the exported call's, or the inner one's that callers have always seen: file_exists,
// get_param_value, vexlo_set_group_name_and_key_value_pairs_handle) and the expression word for
// word, with its spacing (such as "int_value != NULL"). Callers' death tests and log filters match
// them: renaming such a function, or rewording, reformatting or renaming an asserted expression,
// changes the API, however tidier it looks.
#define VEXLO_ASSERT(expr) VEXLO_ASSERT_REPORTING(expr, #expr)

// As VEXLO_ASSERT, in a function's inner work (a lambda) that reports as the function itself.
#define VEXLO_ASSERT_IN(function, expr) VEXLO_ASSERT_AS(function, expr, #expr)

// As VEXLO_ASSERT, but reports @expression_text, for checks whose condition is shared code and
// whose words are data (the reader's destinations).
#define VEXLO_ASSERT_REPORTING(condition, expression_text) \
  VEXLO_ASSERT_AS(__func__, condition, expression_text)

#define VEXLO_ASSERT_AS(function, condition, expression_text)                                       \
  G_STMT_START {                                                                                    \
    if (G_LIKELY(condition))                                                                        \
      ;                                                                                             \
    else                                                                                            \
      g_assertion_message_expr(NULL, "vexlo_utility", __LINE__, function, expression_text);         \
  }                                                                                                 \
  G_STMT_END

#endif
