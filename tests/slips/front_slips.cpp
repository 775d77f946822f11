// The C++ front used right. Defining one SLIP_ name swaps one argument for a type without a tag or
// another mistake that must not compile; tests/slips/meson.build names the message each must give.
// Built without exceptions and RTTI, as the front promises to work there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexlo_utility.hpp"

#ifdef SLIP_FLOAT
using Ratio = float;
#else
using Ratio = double;
#endif

// std::size_t is std::uint64_t on x86_64 and unsigned on 32-bit MIPS; unsigned long long is
// std::uint64_t on 32-bit MIPS only.
#ifdef SLIP_UNSIGNED
using Count = unsigned;
#elif defined SLIP_SIZE_T
using Count = std::size_t;
#elif defined SLIP_UNSIGNED_LONG_LONG
using Count = unsigned long long;
#else
using Count = std::uint64_t;
#endif

#ifdef SLIP_CHAR
using Grade = char;
#else
using Grade = int;
#endif

// One of long and long long is std::int64_t; the other is refused on that target.
#ifdef SLIP_LONG
using Uptime = long;
#elif defined SLIP_LONG_LONG
using Uptime = long long;
#else
using Uptime = std::int64_t;
#endif

#ifdef SLIP_POINTER_VALUE
#define PORT_VALUE &port
#else
#define PORT_VALUE port
#endif

#ifdef SLIP_ODD_PAIRS
#define LAST_PAIR "grade"
#else
#define LAST_PAIR "grade", grade
#endif

#ifdef SLIP_KEY_NOT_A_STRING
#define FIRST_KEY port
#else
#define FIRST_KEY "port"
#endif

#ifdef SLIP_POINTER_DESTINATION
#define PORT_DESTINATION &port
#else
#define PORT_DESTINATION port
#endif

#ifdef SLIP_CONST_DESTINATION
#define FLAG_DESTINATION constant_flag
#else
#define FLAG_DESTINATION flag
#endif

#ifdef SLIP_RAW_STRING_DESTINATION
#define LABEL_DESTINATION raw_label
#else
#define LABEL_DESTINATION label
#endif

#ifdef SLIP_STRING_VIEW_DESTINATION
#define HOST_DESTINATION host_view
#else
#define HOST_DESTINATION host
#endif

#ifdef SLIP_TEMPORARY_DESTINATION
#define GRADE_DESTINATION Grade{}
#else
#define GRADE_DESTINATION grade
#endif

bool write_with_front(vexlo::Error &error, const gchar *path) {
  int port = 7;
  const Ratio ratio = 1;
  const Count count = 3;
  const Grade grade = 65;
  const Uptime uptime = 5;
  return vexlo::set_key_value_pairs(error, path, "g", FIRST_KEY, PORT_VALUE, "ratio", ratio,
                                    "count", count, "uptime", uptime, "flag", true, "label",
                                    "seven", LAST_PAIR);
}

bool read_with_front(vexlo::Error &error, const gchar *path) {
  int port = 0;
  Ratio ratio = 0;
  Count count = 0;
  Grade grade = 0;
  Uptime uptime = 0;
  bool flag = false;
  const bool constant_flag = false;
  vexlo::String label;
  std::string host;
  std::string_view host_view;
  gchar *raw_label = nullptr;
  (void) constant_flag;
  (void) raw_label;
  (void) host_view;
  return vexlo::get_key_value_pairs(error, path, "g", "port", PORT_DESTINATION, "ratio", ratio,
                                    "count", count, "uptime", uptime, "flag", FLAG_DESTINATION,
                                    "label", LABEL_DESTINATION, "grade", GRADE_DESTINATION,
                                    std::string("host"), HOST_DESTINATION);
}

bool list_with_front(vexlo::Error &error, const gchar *path) {
  vexlo::Groups groups;
  gsize length = 0;
  return vexlo::get_all_groups(error, path, groups, &length);
}
