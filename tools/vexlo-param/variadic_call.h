// The library's typed lists are variadic and the tool learns its list only from the command line,
// so each list is built at run time and the call made with libffi's variadic calls: all pairs of
// one `set` are one library call, and so one atomic, durable write.
#ifndef VEXLO_PARAM_VARIADIC_CALL_H
#define VEXLO_PARAM_VARIADIC_CALL_H

#include <ffi.h>
#include <glib-object.h>

#include "glib_holders.h"
#include "values.h"

// The arguments of one call of a variadic library function, known only at run time: the fixed
// arguments, then the typed list, then the NULL that ends it. Every value is copied into a slot
// of its own, which libffi reads when the call is made.
class VariadicCall {
 public:
  // Room for @capacity arguments besides the closing NULL.
  explicit VariadicCall(gsize capacity);
  VariadicCall(const VariadicCall &) = delete;
  VariadicCall &operator=(const VariadicCall &) = delete;

  void add_pointer(const void *pointer);
  void add_int(gint value);
  void add_tag(GType tag);
  // A value of the typed list, with exactly the C type of @tag (a gboolean is an int).
  void add_value(GType tag, const Scalar &value);
  // What was added so far is the fixed part of the signature; the rest is the variadic tail.
  void end_fixed_arguments() { fixed_count_ = count_; }

  // Ends the list with NULL and calls @function, a variadic function returning gboolean. FALSE
  // means that libffi could not prepare the call, which was then not made.
  gboolean call(void (*function)(), gboolean *ret_result);

 private:
  union Slot {
    const void *pointer;
    gint integer;
    gint64 int64;
    guint64 uint64;
    gdouble number;
    GType tag;
  };

  Slot &add(ffi_type *type);

  guint capacity_;
  guint count_ = 0;
  guint fixed_count_ = 0;
  ArrayPtr<Slot> slots_;
  ArrayPtr<ffi_type *> types_;
  ArrayPtr<void *> values_;
};

// Reports that VariadicCall::call() could not prepare the call.
int fail_call_preparation();

#endif
