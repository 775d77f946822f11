// Change records made field by field, for the tests that need what the VEXLO_CHANGE_ macros
// refuse to make: a tag chosen at run time, a value in any member, a NULL name, G_TYPE_INVALID.
#ifndef VEXLO_TESTS_CHANGE_MAKERS_H
#define VEXLO_TESTS_CHANGE_MAKERS_H

#include "vexlo_utility.h"

// Nothing is checked, so a NULL name or G_TYPE_INVALID goes in as given. The record keeps the
// pointers, not copies, so the strings must outlive it.
inline VexloChange set_change(const char *group, const char *key, GType type) {
  VexloChange change = {};
  change.kind = VEXLO_CHANGE_SET;
  change.group_name = group;
  change.key = key;
  change.type = type;
  return change;
}

// The type and the member filled in value need not agree: G_TYPE_INT with double_value(1.5) gives
// a record tagged int whose number member was set.
inline VexloChange set_typed(const char *group, const char *key, GType type, VexloValue value) {
  VexloChange change = set_change(group, key, type);
  change.value = value;
  return change;
}

inline VexloChange set_string(const char *group, const char *key, const char *value) {
  VexloChange change = set_change(group, key, G_TYPE_STRING);
  change.value.string = value;
  return change;
}

inline VexloChange set_int(const char *group, const char *key, gint value) {
  VexloChange change = set_change(group, key, G_TYPE_INT);
  change.value.integer = value;
  return change;
}

// The type stays zero from the empty initialiser, which is G_TYPE_INVALID.
inline VexloChange remove_key(const char *group, const char *key) {
  VexloChange change = {};
  change.kind = VEXLO_CHANGE_REMOVE_KEY;
  change.group_name = group;
  change.key = key;
  return change;
}

// The key stays NULL, as the record names a whole group.
inline VexloChange remove_group(const char *group) {
  VexloChange change = {};
  change.kind = VEXLO_CHANGE_REMOVE_GROUP;
  change.group_name = group;
  return change;
}

// This and the three makers below set one member each, for passing to set_typed with whatever type
// the test picks.
inline VexloValue boolean_value(gboolean b) {
  VexloValue value = {};
  value.boolean = b;
  return value;
}
inline VexloValue int64_value(gint64 i) {
  VexloValue value = {};
  value.int64 = i;
  return value;
}
inline VexloValue uint64_value(guint64 u) {
  VexloValue value = {};
  value.uint64 = u;
  return value;
}
inline VexloValue double_value(gdouble d) {
  VexloValue value = {};
  value.number = d;
  return value;
}

#endif
