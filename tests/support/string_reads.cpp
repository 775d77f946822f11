/*
 * Calls the variadic reader through libffi, which takes parallel arrays of argument types and of
 * addresses of argument values. The list is three fixed arguments, then key, tag and destination
 * for each key, then a null pointer; two keys make 3 + 6 + 1 = 10 arguments.
 */
#include "string_reads.h"

#include <ffi.h>
#include <glib-object.h>

#include "vexlo_utility.h"

namespace {

// A variadic argument must be described at its real width, and that of GType depends on the
// platform.
ffi_type *gtype_ffi_type() {
  return sizeof(GType) == sizeof(guint64) ? &ffi_type_uint64 : &ffi_type_uint32;
}

}  // namespace

gboolean read_strings_in_one_call(const std::string &path, const char *group_name,
                                  const std::vector<std::string> &keys,
                                  std::vector<gchar *> *values, GError **error) {
  values->assign(keys.size(), nullptr);
  const GType tag = G_TYPE_STRING;
  const char *filepath = path.c_str();
  const void *end = nullptr;
  std::vector<const char *> key_pointers;
  std::vector<gchar **> destinations;
  for (size_t i = 0; i < keys.size(); ++i) {
    key_pointers.push_back(keys[i].c_str());
    destinations.push_back(&(*values)[i]);
  }
  std::vector<ffi_type *> types = {&ffi_type_pointer, &ffi_type_pointer, &ffi_type_pointer};
  std::vector<void *> arguments = {&error, &filepath, &group_name};
  // This is a second loop because it takes addresses of vector elements, which a later push_back
  // could move.
  for (size_t i = 0; i < keys.size(); ++i) {
    types.insert(types.end(), {&ffi_type_pointer, gtype_ffi_type(), &ffi_type_pointer});
    arguments.insert(arguments.end(), {&key_pointers[i], const_cast<GType *>(&tag),
                                       &destinations[i]});
  }
  types.push_back(&ffi_type_pointer);
  arguments.push_back(&end);
  ffi_cif cif;
  if (ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, 3, static_cast<unsigned>(types.size()),
                       &ffi_type_sint, types.data()) != FFI_OK)
    return FALSE;
  // libffi widens a small integer result to ffi_arg, so a plain gboolean could be too small to
  // receive it.
  ffi_arg result = 0;
  ffi_call(&cif, FFI_FN(vexlo_get_key_value_pairs_from_group), &result, arguments.data());
  return static_cast<gboolean>(result);
}
