/*
 * Collects arguments in three parallel arrays (storage, libffi type, address of the storage) and
 * makes one variadic call from them. The fixed arguments are added first, then
 * end_fixed_arguments() marks the boundary, then the list follows, and call() closes it and runs
 * the function.
 */
#include "variadic_call.h"

#include "messages.h"

namespace {

// GType is a gsize: 64 bits on x86_64, 32 on the 32-bit target, where the 64-bit values after it
// in a variadic list are aligned differently. libffi lays out each argument by its exact type.
ffi_type *gtype_ffi_type() {
  static_assert(sizeof(GType) == sizeof(guint32) || sizeof(GType) == sizeof(guint64),
                "GType is 32 or 64 bits wide");
  return sizeof(GType) == sizeof(guint64) ? &ffi_type_uint64 : &ffi_type_uint32;
}

}  // namespace

// The extra element is for the closing NULL: a capacity of 4 gives 5 slots. capacity_ is declared
// before the arrays, so it is set before they are sized by it.
VariadicCall::VariadicCall(gsize capacity)
    : capacity_(capacity + 1),
      slots_(new_array<Slot>(capacity_)),
      types_(new_array<ffi_type *>(capacity_)),
      values_(new_array<void *>(capacity_)) {}

void VariadicCall::add_pointer(const void *pointer) { add(&ffi_type_pointer).pointer = pointer; }

void VariadicCall::add_int(gint value) { add(&ffi_type_sint).integer = value; }

void VariadicCall::add_tag(GType tag) { add(gtype_ffi_type()).tag = tag; }

void VariadicCall::add_value(GType tag, const Scalar &value) {
  switch (tag) {
    case G_TYPE_BOOLEAN:
      add(&ffi_type_sint).integer = value.boolean;
      break;
    case G_TYPE_INT:
      add(&ffi_type_sint).integer = value.integer;
      break;
    case G_TYPE_INT64:
      add(&ffi_type_sint64).int64 = value.int64;
      break;
    case G_TYPE_UINT64:
      add(&ffi_type_uint64).uint64 = value.uint64;
      break;
    case G_TYPE_DOUBLE:
      add(&ffi_type_double).number = value.number;
      break;
    default:
      add_pointer(value.string);
      break;
  }
}

// When preparation fails, @ret_result is left unset.
gboolean VariadicCall::call(void (*function)(), gboolean *ret_result) {
  add_pointer(nullptr);
  ffi_cif cif;
  if (ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, fixed_count_, count_, &ffi_type_sint,
                       types_.get()) != FFI_OK)
    return FALSE;
  // libffi widens a small integer result to ffi_arg, so a plain gboolean here could be overrun.
  ffi_arg result = 0;
  ffi_call(&cif, function, &result, values_.get());
  *ret_result = static_cast<gboolean>(result);
  return TRUE;
}

VariadicCall::Slot &VariadicCall::add(ffi_type *type) {
  g_assert(count_ < capacity_);
  types_[count_] = type;
  // The address is recorded before the caller fills the slot, which works because slots_ is never
  // resized.
  values_[count_] = &slots_[count_];
  return slots_[count_++];
}

int fail_call_preparation() {
  return fail(EXIT_STATUS_FAILED, "cannot prepare the library call");
}
