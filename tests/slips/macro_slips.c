/* Every typed list macro used right. Defining one SLIP_ name swaps one argument for a mistake
 * that must not compile; tests/slips/meson.build names the message each must give. Valid C and
 * C++ alike: macro_slips.cpp compiles it as C++. */
#include "vexlo_utility.h"

#include <stddef.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Writers. */
#ifdef SLIP_STRING_FOR_BOOLEAN
#define FLAG_VALUE "yes"
#else
#define FLAG_VALUE TRUE
#endif

#ifdef SLIP_POINTER_FOR_NUMBER
#define BIG_VALUE big_pointer
#else
/* The star needs a parameter called big_pointer where the macro is used, and the slip differs from
   the right use by that star alone: the address of a gint64 instead of the number it holds. */
#define BIG_VALUE *big_pointer
#endif

#ifdef SLIP_NUMBER_FOR_STRING
#define LABEL_VALUE 7
#else
#define LABEL_VALUE "seven"
#endif

/* Change records. */
#ifdef SLIP_CHANGE_STRING_FOR_BOOLEAN
#define CHANGE_FLAG_VALUE "yes"
#else
#define CHANGE_FLAG_VALUE FALSE
#endif

#ifdef SLIP_CHANGE_POINTER_FOR_INT
#define CHANGE_PORT_VALUE big_pointer
#else
#define CHANGE_PORT_VALUE 8
#endif

#ifdef SLIP_CHANGE_STRING_FOR_INT64
#define CHANGE_BIG_VALUE "5"
#else
#define CHANGE_BIG_VALUE 5
#endif

#ifdef SLIP_CHANGE_POINTER_FOR_UINT64
#define CHANGE_COUNT_VALUE big_pointer
#else
#define CHANGE_COUNT_VALUE 3
#endif

#ifdef SLIP_CHANGE_STRING_FOR_DOUBLE
#define CHANGE_GAIN_VALUE "2"
#else
#define CHANGE_GAIN_VALUE 2
#endif

#ifdef SLIP_CHANGE_NUMBER_FOR_STRING
#define CHANGE_LABEL_VALUE 7
#else
#define CHANGE_LABEL_VALUE "seven"
#endif

/* Reader destinations. */
#ifdef SLIP_BOOL_FOR_GBOOLEAN
#define FLAG_TYPE bool
#else
/* gboolean is a typedef of gint, while bool is commonly one byte, so storing a gboolean through a
   bool pointer would write past the variable. */
#define FLAG_TYPE gboolean
#endif

#ifdef SLIP_GUINT_FOR_GINT
#define PORT_TYPE guint
#else
/* guint has the width of gint, so only the signedness tells the two apart; a check by size alone
   would let the slip through. */
#define PORT_TYPE gint
#endif

/* gint64 is long on x86_64 and long long on 32-bit MIPS, guint64 unsigned long (size_t) or
 * unsigned long long: the type of the same width that is not the tag's is refused. */
#ifdef SLIP_GINT_FOR_GINT64
#define BIG_TYPE gint
#elif defined SLIP_GUINT64_FOR_GINT64
#define BIG_TYPE guint64
#elif defined SLIP_LONG_FOR_GINT64
/* A mistake only where gint64 is long long. On x86_64 long is the tag's own type, so there this
   choice is the right use and the long long one is the slip. */
#define BIG_TYPE long
#elif defined SLIP_LONG_LONG_FOR_GINT64
#define BIG_TYPE long long
#else
#define BIG_TYPE gint64
#endif

#ifdef SLIP_GINT64_FOR_GUINT64
#define COUNT_TYPE gint64
#elif defined SLIP_SIZE_T_FOR_GUINT64
/* On x86_64 size_t is unsigned long, the same type as guint64, so this one is a mistake only on
   targets where the two differ. */
#define COUNT_TYPE size_t
#elif defined SLIP_UNSIGNED_LONG_LONG_FOR_GUINT64
#define COUNT_TYPE unsigned long long
#else
#define COUNT_TYPE guint64
#endif

#ifdef SLIP_GFLOAT_FOR_GDOUBLE
#define RATIO_TYPE gfloat
#else
/* A gdouble takes eight bytes and a gfloat four, so a store through the wrong pointer would
   overrun the variable. */
#define RATIO_TYPE gdouble
#endif

#ifdef SLIP_CONST_GCHAR_FOR_GCHAR
#define LABEL_TYPE const gchar *
#else
#define LABEL_TYPE gchar *
#endif

/* Read records. */
#ifdef SLIP_READ_BOOL_FOR_GBOOLEAN
#define READ_FLAG_TYPE bool
#else
#define READ_FLAG_TYPE gboolean
#endif

#ifdef SLIP_READ_GUINT_FOR_GINT
#define READ_PORT_TYPE guint
#else
#define READ_PORT_TYPE gint
#endif

#ifdef SLIP_READ_GUINT64_FOR_GINT64
#define READ_BIG_TYPE guint64
#else
#define READ_BIG_TYPE gint64
#endif

#ifdef SLIP_READ_GINT64_FOR_GUINT64
#define READ_COUNT_TYPE gint64
#else
#define READ_COUNT_TYPE guint64
#endif

#ifdef SLIP_READ_GFLOAT_FOR_GDOUBLE
#define READ_RATIO_TYPE gfloat
#else
#define READ_RATIO_TYPE gdouble
#endif

#ifdef SLIP_READ_CONST_GCHAR_FOR_GCHAR
#define READ_LABEL_TYPE const gchar *
#else
#define READ_LABEL_TYPE gchar *
#endif

/* The functions have external linkage and no header declares them; these prototypes satisfy
   -Wmissing-prototypes, and static functions without a caller would draw an unused warning
   instead. */
gboolean write_with_macros(const gchar *path, const gint64 *big_pointer);
gboolean read_with_macros(const gchar *path);
gboolean change_with_macros(const gchar *path, const gint64 *big_pointer);
gboolean read_records_with_macros(const gchar *path);

gboolean write_with_macros(const gchar *path, const gint64 *big_pointer)
{
  /* The int literals 3 and 1 stand for a guint64 and a gdouble, so this call also requires the
     macros to accept an int where a wider or floating type is wanted. BIG_VALUE reads through
     big_pointer, which must therefore not be NULL if the function is run. */
  return vexlo_set_group_name_and_key_value_pairs(NULL, path, "g",
                                                  VEXLO_SET_BOOLEAN("flag", FLAG_VALUE),
                                                  VEXLO_SET_INT("port", 7),
                                                  VEXLO_SET_INT64("big", BIG_VALUE),
                                                  VEXLO_SET_UINT64("count", 3),
                                                  VEXLO_SET_DOUBLE("ratio", 1),
                                                  VEXLO_SET_STRING("label", LABEL_VALUE),
                                                  NULL);
}

gboolean read_with_macros(const gchar *path)
{
  /* The initialisers 0 and NULL are valid for every type a slip can select, so the declarations
     compile in each variant and the error can come only from the macro that takes the address. */
  FLAG_TYPE flag = 0;
  PORT_TYPE port = 0;
  BIG_TYPE big = 0;
  COUNT_TYPE count = 0;
  RATIO_TYPE ratio = 0;
  LABEL_TYPE label = NULL;
  return vexlo_get_key_value_pairs_from_group(NULL, path, "g",
                                              VEXLO_GET_BOOLEAN("flag", &flag),
                                              VEXLO_GET_INT("port", &port),
                                              VEXLO_GET_INT64("big", &big),
                                              VEXLO_GET_UINT64("count", &count),
                                              VEXLO_GET_DOUBLE("ratio", &ratio),
                                              VEXLO_GET_STRING("label", &label),
                                              NULL);
}

/* Only the pointer slips use big_pointer here; the cast to void below keeps the other variants
   free of an unused parameter warning. */
gboolean change_with_macros(const gchar *path, const gint64 *big_pointer)
{
  VexloChange changes[] = {
    VEXLO_CHANGE_SET_BOOLEAN("g", "flag", CHANGE_FLAG_VALUE),
    VEXLO_CHANGE_SET_INT("g", "port", CHANGE_PORT_VALUE),
    VEXLO_CHANGE_SET_INT64("g", "big", CHANGE_BIG_VALUE),
    VEXLO_CHANGE_SET_UINT64("g", "count", CHANGE_COUNT_VALUE),
    VEXLO_CHANGE_SET_DOUBLE("g", "gain", CHANGE_GAIN_VALUE),
    VEXLO_CHANGE_SET_STRING("g", "label", CHANGE_LABEL_VALUE),
    VEXLO_CHANGE_DROP_KEY("g", "old"),
    VEXLO_CHANGE_DROP_GROUP("gone"),
  };
  (void) big_pointer;
  /* G_N_ELEMENTS takes the count from the array type, 8 records here, so the list has no
     terminator and changes must stay an array, not become a pointer. */
  return vexlo_apply_changes(path, changes, G_N_ELEMENTS(changes), VEXLO_MODE_POLICY_KEEP, 0,
                             NULL, NULL);
}

gboolean read_records_with_macros(const gchar *path)
{
  /* These types have their own READ_ slips, apart from those of read_with_macros, so one defined
     name breaks one function and its message comes from the macro family under test. */
  READ_FLAG_TYPE flag = 0;
  READ_PORT_TYPE port = 0;
  READ_BIG_TYPE big = 0;
  READ_COUNT_TYPE count = 0;
  READ_RATIO_TYPE ratio = 0;
  READ_LABEL_TYPE label = NULL;
  VexloRead reads[] = {
    VEXLO_READ_BOOLEAN("flag", &flag),
    VEXLO_READ_INT("port", &port),
    VEXLO_READ_INT64("big", &big),
    VEXLO_READ_UINT64("count", &count),
    VEXLO_READ_DOUBLE("ratio", &ratio),
    VEXLO_READ_STRING("label", &label),
  };
  return vexlo_get_values(path, "g", reads, G_N_ELEMENTS(reads), NULL, NULL);
}
