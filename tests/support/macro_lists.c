/* The sample of macro_lists.h through the macros. Also compiled as C++ by macro_lists_cpp.cpp,
 * with MACRO_LISTS_NAME giving the functions their C++ names. */
#include "macro_lists.h"

#include "vexlo_utility.h"

#ifndef MACRO_LISTS_NAME
/* Pastes `_c` onto each function name unless the includer has already chosen a suffix.
   macro_lists_cpp.cpp defines the macro with `_cpp` before it includes this file, so one program
   can link both builds without two definitions of the same symbol. */
#define MACRO_LISTS_NAME(name) name##_c
#endif

/* The plain literals for 64-bit and double tags are the slips that the raw triples get wrong:
 * passed as an int, they shift every later argument on 32-bit MIPS. */
gboolean MACRO_LISTS_NAME(macro_sample_write)(GError **error, const gchar *path)
{
  /* Two writes joined by `&&`: the second runs only when the first succeeded, so @error is handed
     on only while still unset. The readers below ask for keys from both writes, "off" coming from
     the second. 1.0625 is 17/16, which a float holds exactly, so widening it to a double loses
     nothing. */
  return vexlo_set_group_name_and_key_value_pairs(error, path, "sample",
                                                  VEXLO_SET_BOOLEAN("flag", TRUE),
                                                  VEXLO_SET_INT64("big", 5),
                                                  VEXLO_SET_INT("port", 7),
                                                  VEXLO_SET_DOUBLE("ratio", 1),
                                                  VEXLO_SET_UINT64("count", 3),
                                                  VEXLO_SET_INT64("smallest", G_MININT64),
                                                  VEXLO_SET_UINT64("largest", G_MAXUINT64),
                                                  VEXLO_SET_DOUBLE("gain", 1.0625f),
                                                  VEXLO_SET_STRING("label", "Grüße"),
                                                  VEXLO_SET_INT("after", -9),
                                                  NULL) &&
         vexlo_set_group_name_and_key_value_pairs_mode(error, path, 0640, "sample",
                                                       VEXLO_SET_BOOLEAN("off", FALSE),
                                                       NULL);
}

/* Each macro pairs a key with the address of a field of its own type, so changing a field's type
   in MacroSample means changing its macro both here and in the record version below. */
gboolean MACRO_LISTS_NAME(macro_sample_read)(GError **error, const gchar *path,
                                             MacroSample *sample)
{
  /* The closing NULL ends the list, since a variadic call carries no count; new keys go above it. */
  return vexlo_get_key_value_pairs_from_group(error, path, "sample",
                                              VEXLO_GET_BOOLEAN("flag", &sample->flag),
                                              VEXLO_GET_BOOLEAN("off", &sample->off),
                                              VEXLO_GET_INT64("big", &sample->big),
                                              VEXLO_GET_INT("port", &sample->port),
                                              VEXLO_GET_DOUBLE("ratio", &sample->ratio),
                                              VEXLO_GET_UINT64("count", &sample->count),
                                              VEXLO_GET_INT64("smallest", &sample->smallest),
                                              VEXLO_GET_UINT64("largest", &sample->largest),
                                              VEXLO_GET_DOUBLE("gain", &sample->gain),
                                              VEXLO_GET_STRING("label", &sample->label),
                                              VEXLO_GET_INT("after", &sample->after),
                                              NULL);
}

/* Fills the same fields from the same keys as the variadic reader, so the two results can be
   compared field by field. */
gboolean MACRO_LISTS_NAME(macro_sample_read_records)(GError **error, const gchar *path,
                                                     MacroSample *sample)
{
  /* The records hold addresses inside @sample, which has to stay valid until the call returns.
     There is no terminator: the 11 records are counted by G_N_ELEMENTS, so a row can be added
     without touching the call. */
  VexloRead reads[] = {
    VEXLO_READ_BOOLEAN("flag", &sample->flag),
    VEXLO_READ_BOOLEAN("off", &sample->off),
    VEXLO_READ_INT64("big", &sample->big),
    VEXLO_READ_INT("port", &sample->port),
    VEXLO_READ_DOUBLE("ratio", &sample->ratio),
    VEXLO_READ_UINT64("count", &sample->count),
    VEXLO_READ_INT64("smallest", &sample->smallest),
    VEXLO_READ_UINT64("largest", &sample->largest),
    VEXLO_READ_DOUBLE("gain", &sample->gain),
    VEXLO_READ_STRING("label", &sample->label),
    VEXLO_READ_INT("after", &sample->after),
  };
  /* This call takes @error last, while the variadic ones take it first. */
  return vexlo_get_values(path, "sample", reads, G_N_ELEMENTS(reads), NULL, error);
}

/* 2 for the double is the slip a record filled by hand gets wrong: stored in the integer member
 * under G_TYPE_DOUBLE, it reads back as a denormal. */
gboolean MACRO_LISTS_NAME(macro_changes_apply)(GError **error, const gchar *path, gchar ***keys)
{
  /* 4294967297 is 2^32 + 1, so a value cut to 32 bits would come back as 1. The 5 is a truth value
     other than TRUE. The file must already hold the key "after" in "sample" and a group "gone":
     removing something absent refuses the whole list, and then the other changes are not written
     either. */
  VexloChange changes[] = {
    VEXLO_CHANGE_SET_INT("sample", "port", 8),
    VEXLO_CHANGE_SET_STRING("sample", "label", "neu"),
    VEXLO_CHANGE_DROP_KEY("sample", "after"),
    VEXLO_CHANGE_SET_INT64("extra", "big", G_GINT64_CONSTANT(4294967297)),
    VEXLO_CHANGE_SET_DOUBLE("extra", "gain", 2),
    VEXLO_CHANGE_SET_BOOLEAN("extra", "on", 5),
    VEXLO_CHANGE_SET_UINT64("extra", "largest", G_MAXUINT64),
    VEXLO_CHANGE_DROP_GROUP("gone"),
  };
  /* The 0 is a mode that the keep policy does not use. The keys are listed from the file only
     after the write succeeded, so a refused list leaves *keys as the caller set it. */
  return vexlo_apply_changes(path, changes, G_N_ELEMENTS(changes), VEXLO_MODE_POLICY_KEEP, 0, NULL,
                             error) &&
         vexlo_get_all_keys_from_group(path, "sample", keys, NULL, error);
}
