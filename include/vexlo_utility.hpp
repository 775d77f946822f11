// vexlo_utility.hpp: a header-only C++17 front for libvexlo_utility.
//
// The typed lists of the C API take the tag and the value separately, and nothing checks that they
// agree. Here the tag comes from the C++ type of each value or destination, so no tag is written
// by hand, and a type without a tag does not compile:
//
//   vexlo::Error error;
//   if (!vexlo::set_key_value_pairs(error, path, "network",
//                                   "host", "sensor-7",
//                                   "port", 8080,
//                                   "uptime", std::int64_t{5}))
//     g_printerr("%s\n", error->message);
//
//   vexlo::String host;                 // owned: freed with g_free
//   int port = 80;                      // kept when the key is absent
//   bool dhcp = false;                  // bool works although gboolean is an int
//   vexlo::get_key_value_pairs(error, path, "network", "host", host, "port", port, "dhcp", dhcp);
//
//   vexlo::Groups groups;               // owned: freed with g_strfreev
//   gsize count = 0;
//   vexlo::get_all_groups(error, path, groups, &count);
//   vexlo::Keys keys;                   // the keys of one group, likewise
//   vexlo::get_all_keys(error, path, "network", keys);
//   vexlo::Values values;               // with the value of each key, from one read of the file
//   vexlo::get_all_key_value_pairs(error, path, "network", keys, values);
//   vexlo::remove_key(error, path, "network", "uptime");
//   vexlo::remove_group(error, path, "dhcp");
//
//   vexlo::Changes changes;             // several groups, one write
//   changes.set("network", "mode", "static").remove_group("dhcp").set("firewall", "open", 443);
//   vexlo::apply_changes(error, path, changes, VEXLO_MODE_POLICY_KEEP);
//
//   std::vector<VexloRead> reads;       // keys learnt at run time, read in one call
//   gint timeout = 30;
//   reads.push_back(VEXLO_READ_INT(name.c_str(), &timeout));
//   vexlo::get_values(error, path, "network", reads);
//
//   int channel = 6;                    // first boot: no file yet, every default kept
//   vexlo::get_key_value_pairs_keeping_defaults(error, path, "wifi", "channel", channel);
//   std::vector<VexloGroupReads> groups = {{"network", reads.data(), reads.size()}};
//   vexlo::get_values_from_groups(error, path, groups, VEXLO_READ_FLAGS_KEEP_DEFAULTS);
//
// Paths, groups, keys and string values may be a const gchar * (a literal included), a
// std::string or a std::string_view (a vexlo::Text); a string read lands in a vexlo::String or a
// std::string.
//
// Exactly these C++ types have tags, the same on every target:
//
//   bool            G_TYPE_BOOLEAN      int             G_TYPE_INT
//   std::int64_t    G_TYPE_INT64        std::uint64_t   G_TYPE_UINT64
//   double          G_TYPE_DOUBLE       strings         G_TYPE_STRING
//
// where a string to write is a const gchar * or gchar * (a literal included), a std::string, a
// std::string_view or a vexlo::String, and a string read lands in a vexlo::String or a
// std::string. Every other type is refused at compile time with a
// message that says why: unsigned (no 32-bit unsigned tag), float, char, a pointer that is not a
// string, an enumeration, and long or long long where it is not std::int64_t (std::int64_t is long
// on x86_64 and long long on 32-bit MIPS, where long has 32 bits), so code that compiles for the
// host and for the target means the same on both.
//
// Each function makes exactly one call of the C API with the closing NULL supplied, so a write of
// several pairs is still one write of the file. It always passes an error location: on failure
// the error lands in the Error handle (which is emptied first), and the strings the C reader had
// handed out are taken back, so String destinations change only when a read succeeds. Nothing
// throws; the header works with -fno-exceptions and -fno-rtti.
#ifndef VEXLO_UTILITY_HPP
#define VEXLO_UTILITY_HPP

#if __cplusplus < 201703L
// Older C++ can use the VEXLO_SET_/VEXLO_GET_ macros of vexlo_utility.h.
#error "vexlo_utility.hpp needs C++17"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexlo_utility.h"

namespace vexlo {

struct ErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};
struct StringFree {
  void operator()(gchar *string) const { g_free(string); }
};
struct StrvFree {
  void operator()(gchar **strings) const { g_strfreev(strings); }
};
// The former name of StrvFree, which frees the key and value lists too.
using GroupsFree = StrvFree;

// An error reported by a call; empty after a call that succeeded.
using Error = std::unique_ptr<GError, ErrorFree>;
// A string the library handed out.
using String = std::unique_ptr<gchar, StringFree>;
// The NULL-terminated group names of a file: groups[i].
using Groups = std::unique_ptr<gchar *[], StrvFree>;
// The NULL-terminated key names of a group: keys[i].
using Keys = std::unique_ptr<gchar *[], StrvFree>;
// The NULL-terminated values of a group's keys: values[i] is that of keys[i].
using Values = std::unique_ptr<gchar *[], StrvFree>;

// A path, group, key or string value as the C API takes it, NUL-terminated, from a const gchar *
// (a literal included), a std::string or a std::string_view. Only a std::string_view is copied,
// since it need not end with a NUL; the others are used where they are, so they must outlive the
// call they are given to, as any argument does.
class Text {
 public:
  Text(const gchar *text) : pointer_(text) {}
  Text(const std::string &text) : pointer_(text.c_str()) {}
  Text(std::string_view text) : copy_(text), copied_(true) {}

  const gchar *c_str() const { return copied_ ? copy_.c_str() : pointer_; }

 private:
  const gchar *pointer_ = nullptr;
  std::string copy_;
  bool copied_ = false;
};

namespace front_detail {

// The C reader writes through these pointers, so the C++ types must be the GLib types themselves.
static_assert(std::is_same_v<gint, int>, "gint is not int");
static_assert(std::is_same_v<gint64, std::int64_t>, "gint64 is not std::int64_t");
static_assert(std::is_same_v<guint64, std::uint64_t>, "guint64 is not std::uint64_t");
static_assert(std::is_same_v<gdouble, double>, "gdouble is not double");

template <typename T>
struct Refused : std::false_type {};

template <typename T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename T>
constexpr bool is_c_string_v =
    std::is_same_v<std::decay_t<T>, const gchar *> || std::is_same_v<std::decay_t<T>, gchar *>;

template <typename T>
constexpr bool is_std_string_v =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>;

// What a key, or a string value, may be given as.
template <typename T>
constexpr bool is_text_v = is_c_string_v<T> || is_std_string_v<T> || std::is_same_v<T, Text>;

// One static assertion for a type without a tag, saying why it has none.
template <typename T>
constexpr void refuse_type() {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, long double>) {
    static_assert(Refused<T>::value, "vexlo: only double has a floating-point tag; write a double");
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                       std::is_same_v<T, unsigned char> || std::is_same_v<T, wchar_t> ||
                       std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
    static_assert(Refused<T>::value,
                  "vexlo: a character has no tag; write an int, or a string (const gchar *)");
  } else if constexpr (std::is_same_v<T, long>) {
    static_assert(Refused<T>::value,
                  "vexlo: long is not std::int64_t on this target (its width differs between "
                  "targets); write int or std::int64_t");
  } else if constexpr (std::is_same_v<T, long long>) {
    static_assert(Refused<T>::value,
                  "vexlo: long long is not std::int64_t on this target; write std::int64_t");
  } else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>) {
    static_assert(Refused<T>::value,
                  "vexlo: this unsigned type is not std::uint64_t on this target; write "
                  "std::uint64_t");
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    static_assert(Refused<T>::value,
                  "vexlo: unsigned has no tag (there is no 32-bit unsigned one); write int or "
                  "std::uint64_t");
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(Refused<T>::value, "vexlo: short has no tag; write int");
  } else if constexpr (std::is_null_pointer_v<T>) {
    static_assert(Refused<T>::value, "vexlo: nullptr is not a string");
  } else if constexpr (std::is_pointer_v<T>) {
    static_assert(Refused<T>::value,
                  "vexlo: a pointer has no tag unless it is a string (const gchar *); pass the "
                  "value itself");
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(Refused<T>::value, "vexlo: an enumeration has no tag; convert it to int");
  } else {
    static_assert(Refused<T>::value,
                  "vexlo: this type has no tag; use bool, int, std::int64_t, std::uint64_t, "
                  "double or a string");
  }
}

// The tag of exactly type @T, the one mapping for writing and reading: G_TYPE_INVALID for a type
// without a tag (a const or reference type included), which each side refuses in its own words.
template <typename T>
constexpr GType tag_of() {
  if constexpr (std::is_same_v<T, bool>) {
    return G_TYPE_BOOLEAN;
  } else if constexpr (std::is_same_v<T, int>) {
    return G_TYPE_INT;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return G_TYPE_INT64;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return G_TYPE_UINT64;
  } else if constexpr (std::is_same_v<T, double>) {
    return G_TYPE_DOUBLE;
  } else if constexpr (is_text_v<T> || std::is_same_v<T, String>) {
    return G_TYPE_STRING;
  } else {
    return G_TYPE_INVALID;
  }
}

// ---- Writing ------------------------------------------------------------------------------------

template <typename T>
constexpr GType value_tag() {
  using V = Bare<T>;
  constexpr GType tag = tag_of<V>();
  if constexpr (tag == G_TYPE_INVALID)
    refuse_type<std::decay_t<V>>();
  return tag;
}

// The value in exactly the C type that the C writer fetches for its tag.
template <typename T>
auto c_argument(const T &value) {
  using V = Bare<T>;
  if constexpr (std::is_same_v<V, bool>) {
    return gboolean{value ? TRUE : FALSE};
  } else if constexpr (std::is_same_v<V, String>) {
    return static_cast<const gchar *>(value.get());
  } else if constexpr (std::is_same_v<V, Text>) {
    return value.c_str();
  } else if constexpr (is_c_string_v<V>) {
    return static_cast<const gchar *>(value);
  } else if constexpr (value_tag<V>() == G_TYPE_INVALID) {
    return 0;  // refused by value_tag(), which has said why
  } else {
    return value;
  }
}

// A key as a Text, or the one refusal of an argument in a key's place.
template <typename T>
Text key_text(const T &key) {
  if constexpr (is_text_v<std::decay_t<Bare<T>>>) {
    return Text(key);
  } else {
    static_assert(Refused<T>::value,
                  "vexlo: arguments come in pairs, a key (a string) and then its value");
    return Text(static_cast<const gchar *>(nullptr));
  }
}

// A value as the C list takes it: a std::string or std::string_view becomes a Text, which holds
// the NUL-terminated copy a std::string_view needs until the call is made; any other value is
// taken where it is.
template <typename T>
decltype(auto) held_value(const T &value) {
  if constexpr (is_std_string_v<Bare<T>>) {
    return Text(value);
  } else {
    return (value);
  }
}

template <typename List, std::size_t... P>
auto make_keys(const List &list, std::index_sequence<P...>) {
  return std::make_tuple(key_text(std::get<2 * P>(list))...);
}

template <typename List, std::size_t... P>
auto make_values(const List &list, std::index_sequence<P...>) {
  return std::tuple<decltype(held_value(std::get<2 * P + 1>(list)))...>(
      held_value(std::get<2 * P + 1>(list))...);
}

// Argument I of the C list made of the pairs: key, tag, value for each pair in turn.
template <std::size_t I, typename Pairs, typename Keys, typename Values>
auto write_argument(const Keys &keys, const Values &values) {
  constexpr std::size_t pair = I / 3;
  using Value = std::tuple_element_t<2 * pair + 1, Pairs>;
  if constexpr (I % 3 == 0) {
    return std::get<pair>(keys).c_str();
  } else if constexpr (I % 3 == 1) {
    return value_tag<Value>();
  } else {
    return c_argument(std::get<pair>(values));
  }
}

template <typename... Args>
constexpr void check_pairs() {
  static_assert(sizeof...(Args) % 2 == 0,
                "vexlo: arguments come in pairs, a key (a string) and then its value");
}

template <typename Pairs, typename Write, typename Keys, typename Values, std::size_t... I>
gboolean write_list(Write &write, GError **error, const Keys &keys, const Values &values,
                    std::index_sequence<I...>) {
  return write(error, write_argument<I, Pairs>(keys, values)...);
}

// The one writer behind both set functions: @write(error, list...) calls the C writer with its
// fixed arguments, the typed list made of @pairs and the closing NULL (written at the call itself,
// where the compiler checks the sentinel).
template <typename Write, typename... Pairs>
bool write_pairs(Error &error, Write &&write, const Pairs &...pairs) {
  check_pairs<Pairs...>();
  constexpr std::size_t count = sizeof...(Pairs) / 2;
  const auto list = std::forward_as_tuple(pairs...);
  const auto keys = make_keys(list, std::make_index_sequence<count>());
  const auto values = make_values(list, std::make_index_sequence<count>());
  return report_into(error, [&](GError **reported) {
    return write_list<decltype(list)>(write, reported, keys, values,
                                      std::make_index_sequence<count * 3>()) != FALSE;
  });
}

// ---- Reading ------------------------------------------------------------------------------------

// Where the C reader writes one destination's value. The types the C reader writes directly are
// passed through; bool and String go through a C-typed value that finish() hands over.
template <typename D, typename = void>
class Slot {
 public:
  template <typename Any>
  explicit Slot(Any &&) {
    using T = std::remove_reference_t<D>;
    if constexpr (is_c_string_v<T>) {
      static_assert(Refused<T>::value,
                    "vexlo: read a string into a vexlo::String, which frees it, or a std::string");
    } else if constexpr (std::is_same_v<std::remove_cv_t<T>, std::string_view>) {
      static_assert(Refused<T>::value,
                    "vexlo: a std::string_view cannot hold a string read; read into a "
                    "std::string or a vexlo::String");
    } else if constexpr (std::is_pointer_v<T>) {
      static_assert(Refused<T>::value,
                    "vexlo: pass the destination variable itself, not a pointer to it");
    } else if constexpr (!std::is_lvalue_reference_v<D>) {
      static_assert(Refused<T>::value, "vexlo: a destination must be a variable (an lvalue)");
    } else if constexpr (std::is_const_v<T>) {
      static_assert(Refused<T>::value, "vexlo: a destination must not be const");
    } else {
      refuse_type<T>();
    }
  }
  static constexpr GType tag = G_TYPE_INVALID;
  void *pointer() { return nullptr; }
  void finish() {}
};

// The numbers with a tag are the GLib types themselves (asserted above), so the C reader writes
// straight into such a destination.
template <typename T>
constexpr bool is_read_directly_v =
    std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && tag_of<T>() != G_TYPE_INVALID;

template <typename T>
class Slot<T &, std::enable_if_t<is_read_directly_v<T>>> {
 public:
  explicit Slot(T &destination) : destination_(destination) {}
  static constexpr GType tag = tag_of<T>();
  T *pointer() { return &destination_; }
  void finish() {}

 private:
  T &destination_;
};

// Starts from the destination's value, since an absent key leaves it unchanged.
template <>
class Slot<bool &> {
 public:
  explicit Slot(bool &destination) : destination_(destination), value_(destination) {}
  static constexpr GType tag = tag_of<bool>();
  gboolean *pointer() { return &value_; }
  void finish() { destination_ = value_ != FALSE; }

 private:
  bool &destination_;
  gboolean value_;
};

// The C reader leaves the pointer NULL for an absent key, and takes its string back when the call
// fails, so a String is replaced only when a string arrived.
template <>
class Slot<String &> {
 public:
  explicit Slot(String &destination) : destination_(destination) {}
  static constexpr GType tag = tag_of<String>();
  gchar **pointer() { return &value_; }
  void finish() {
    if (value_ != nullptr)
      destination_.reset(value_);
  }

 private:
  String &destination_;
  gchar *value_ = nullptr;
};

// A std::string receives a copy of the string read, which is then freed; like a String, it is
// replaced only when a string arrived.
template <>
class Slot<std::string &> {
 public:
  explicit Slot(std::string &destination) : destination_(destination) {}
  static constexpr GType tag = G_TYPE_STRING;
  gchar **pointer() { return &value_; }
  void finish() {
    const String arrived(value_);
    value_ = nullptr;
    if (arrived)
      destination_.assign(arrived.get());
  }

 private:
  std::string &destination_;
  gchar *value_ = nullptr;
};

template <std::size_t I, typename Keys, typename Slots>
auto read_argument(const Keys &keys, Slots &slots) {
  constexpr std::size_t pair = I / 3;
  using Destination = std::tuple_element_t<pair, Slots>;
  if constexpr (I % 3 == 0) {
    return std::get<pair>(keys).c_str();
  } else if constexpr (I % 3 == 1) {
    return Destination::tag;
  } else {
    return std::get<pair>(slots).pointer();
  }
}

template <typename Keys, typename... Slots, std::size_t... I, std::size_t... P>
bool read_pairs(GError **error, const gchar *filepath, const gchar *group_name,
                const Keys &keys, std::tuple<Slots...> &slots, std::index_sequence<I...>,
                std::index_sequence<P...>) {
  const gboolean read = vexlo_get_key_value_pairs_from_group(
      error, filepath, group_name, read_argument<I>(keys, slots)...,
      static_cast<const gchar *>(nullptr));
  (std::get<P>(slots).finish(), ...);
  return read != FALSE;
}

template <typename Pairs, std::size_t... P>
auto make_slots(const Pairs &pairs, std::index_sequence<P...>) {
  return std::tuple<Slot<std::tuple_element_t<2 * P + 1, Pairs>>...>(
      Slot<std::tuple_element_t<2 * P + 1, Pairs>>(std::get<2 * P + 1>(pairs))...);
}

// Runs one C call with a fresh error location and moves what it reports into @error.
template <typename Call>
bool report_into(Error &error, Call &&call) {
  GError *reported = nullptr;
  const bool done = call(&reported);
  error.reset(reported);
  return done;
}

}  // namespace front_detail

// Stores @pairs, alternately a key (a string) and a value of a type with a tag, into
// @group_name in a single write, creating the file when it does not exist, with mode 0660: as
// vexlo_set_group_name_and_key_value_pairs(), whose refusals apply.
template <typename... Pairs>
bool set_key_value_pairs(Error &error, const Text &filepath, const Text &group_name,
                         const Pairs &...pairs) {
  return front_detail::write_pairs(
      error,
      [&](GError **reported, auto... list) {
        return vexlo_set_group_name_and_key_value_pairs(reported, filepath.c_str(),
                                                        group_name.c_str(), list...,
                                                        static_cast<const gchar *>(nullptr));
      },
      pairs...);
}

// As set_key_value_pairs(), with the file mode @mode (which must be positive).
template <typename... Pairs>
bool set_key_value_pairs_mode(Error &error, const Text &filepath, gint mode,
                              const Text &group_name, const Pairs &...pairs) {
  return front_detail::write_pairs(
      error,
      [&](GError **reported, auto... list) {
        return vexlo_set_group_name_and_key_value_pairs_mode(
            reported, filepath.c_str(), mode, group_name.c_str(), list...,
            static_cast<const gchar *>(nullptr));
      },
      pairs...);
}

// Reads @pairs, alternately a key (a string) and a destination variable of a type with a tag,
// from @group_name: as vexlo_get_key_value_pairs_from_group(). An absent key leaves its variable
// as it was. On failure the variables of the failing pair and those before it hold what the C
// reader stored (a number or bool that did not convert holds 0 or false), the later ones are
// untouched, and String destinations keep what they held.
template <typename... Pairs>
bool get_key_value_pairs(Error &error, const Text &filepath, const Text &group_name,
                         Pairs &&...pairs) {
  front_detail::check_pairs<Pairs...>();
  constexpr std::size_t count = sizeof...(Pairs) / 2;
  std::tuple<Pairs &&...> list(std::forward<Pairs>(pairs)...);
  const auto keys = front_detail::make_keys(list, std::make_index_sequence<count>());
  auto slots = front_detail::make_slots(list, std::make_index_sequence<count>());
  return front_detail::report_into(error, [&](GError **reported) {
    return front_detail::read_pairs(reported, filepath.c_str(), group_name.c_str(), keys, slots,
                                    std::make_index_sequence<count * 3>(),
                                    std::make_index_sequence<count>());
  });
}

// Reads the @n_reads records of @reads (make each with a VEXLO_READ_* macro) from @group_name in
// one read of the file: as vexlo_get_values(), which reports the failing read's index into
// @refused_read when it is not nullptr. The records are the C API's own, so their rules hold as
// they are: a string lands in a gchar * that the caller frees with g_free(), and since an error
// location is always passed, the strings handed out are taken back (their gchar * set to nullptr)
// when the call fails. For keys known at compile time, get_key_value_pairs() takes C++ variables.
inline bool get_values(Error &error, const Text &filepath, const Text &group_name,
                       const VexloRead *reads, gsize n_reads, gsize *refused_read = nullptr) {
  return front_detail::report_into(error, [&](GError **reported) {
    return vexlo_get_values(filepath.c_str(), group_name.c_str(), reads, n_reads, refused_read,
                            reported) != FALSE;
  });
}

inline bool get_values(Error &error, const Text &filepath, const Text &group_name,
                       const std::vector<VexloRead> &reads, gsize *refused_read = nullptr) {
  return get_values(error, filepath, group_name, reads.data(), reads.size(), refused_read);
}

template <std::size_t N>
bool get_values(Error &error, const Text &filepath, const Text &group_name,
                const VexloRead (&reads)[N], gsize *refused_read = nullptr) {
  return get_values(error, filepath, group_name, reads, N, refused_read);
}

// Reads the records of the @n_groups groups of @groups (each a group name and its VEXLO_READ_*
// records) from one read of the file, so from one version of it: as
// vexlo_get_values_from_groups(), which reports the failing group's and read's index into
// @refused_group and @refused_read when they are not nullptr. With
// VEXLO_READ_FLAGS_KEEP_DEFAULTS a missing file or group leaves its destinations as they are. The
// records are the C API's own, with the rules of get_values().
inline bool get_values_from_groups(Error &error, const Text &filepath,
                                   const VexloGroupReads *groups, gsize n_groups,
                                   VexloReadFlags flags = VEXLO_READ_FLAGS_NONE,
                                   gsize *refused_group = nullptr,
                                   gsize *refused_read = nullptr) {
  return front_detail::report_into(error, [&](GError **reported) {
    return vexlo_get_values_from_groups(filepath.c_str(), groups, n_groups, flags, refused_group,
                                        refused_read, reported) != FALSE;
  });
}

inline bool get_values_from_groups(Error &error, const Text &filepath,
                                   const std::vector<VexloGroupReads> &groups,
                                   VexloReadFlags flags = VEXLO_READ_FLAGS_NONE,
                                   gsize *refused_group = nullptr,
                                   gsize *refused_read = nullptr) {
  return get_values_from_groups(error, filepath, groups.data(), groups.size(), flags,
                                refused_group, refused_read);
}

template <std::size_t N>
bool get_values_from_groups(Error &error, const Text &filepath, const VexloGroupReads (&groups)[N],
                            VexloReadFlags flags = VEXLO_READ_FLAGS_NONE,
                            gsize *refused_group = nullptr, gsize *refused_read = nullptr) {
  return get_values_from_groups(error, filepath, groups, N, flags, refused_group, refused_read);
}

namespace front_detail {

template <typename Keys, typename... Slots, std::size_t... P>
bool read_pairs_keeping_defaults(GError **error, const gchar *filepath, const gchar *group_name,
                                 const Keys &keys, std::tuple<Slots...> &slots,
                                 std::index_sequence<P...>) {
  const VexloRead reads[] = {VexloRead{std::get<P>(keys).c_str(),
                                       std::tuple_element_t<P, std::tuple<Slots...>>::tag,
                                       std::get<P>(slots).pointer()}...,
                             VexloRead{}};
  const VexloGroupReads group{group_name, reads, sizeof...(P)};
  const gboolean read = vexlo_get_values_from_groups(
      filepath, &group, 1, VEXLO_READ_FLAGS_KEEP_DEFAULTS, nullptr, nullptr, error);
  (std::get<P>(slots).finish(), ...);
  return read != FALSE;
}

}  // namespace front_detail

// As get_key_value_pairs(), but a missing file or group is no error: every variable then keeps
// its default, as one of an absent key does (vexlo_get_values_from_groups() with
// VEXLO_READ_FLAGS_KEEP_DEFAULTS). A file that is there but cannot be read or parsed still fails.
template <typename... Pairs>
bool get_key_value_pairs_keeping_defaults(Error &error, const Text &filepath,
                                          const Text &group_name, Pairs &&...pairs) {
  front_detail::check_pairs<Pairs...>();
  constexpr std::size_t count = sizeof...(Pairs) / 2;
  std::tuple<Pairs &&...> list(std::forward<Pairs>(pairs)...);
  const auto keys = front_detail::make_keys(list, std::make_index_sequence<count>());
  auto slots = front_detail::make_slots(list, std::make_index_sequence<count>());
  return front_detail::report_into(error, [&](GError **reported) {
    return front_detail::read_pairs_keeping_defaults(reported, filepath.c_str(),
                                                     group_name.c_str(), keys, slots,
                                                     std::make_index_sequence<count>());
  });
}

// The names of the groups of @filepath, in file order, into @groups, and their number into
// @length when it is not nullptr: as vexlo_get_all_groups(). @groups and @length are changed only
// on success.
inline bool get_all_groups(Error &error, const Text &filepath, Groups &groups,
                           gsize *length = nullptr) {
  return front_detail::report_into(error, [&](GError **reported) {
    gchar **names = nullptr;
    if (!vexlo_get_all_groups(filepath.c_str(), &names, length, reported))
      return false;
    groups.reset(names);
    return true;
  });
}

// The names of the keys of @group_name, in file order and each once, into @keys, and their
// number into @length when it is not nullptr: as vexlo_get_all_keys_from_group(). @keys and
// @length are changed only on success.
inline bool get_all_keys(Error &error, const Text &filepath, const Text &group_name, Keys &keys,
                         gsize *length = nullptr) {
  return front_detail::report_into(error, [&](GError **reported) {
    gchar **names = nullptr;
    if (!vexlo_get_all_keys_from_group(filepath.c_str(), group_name.c_str(), &names, length,
                                       reported))
      return false;
    keys.reset(names);
    return true;
  });
}

// The names of the keys of @group_name as get_all_keys() lists them into @keys, the value of each
// as get_key_value_pairs() reads it into a string into @values (values[i] that of keys[i]), and
// their number into @length when it is not nullptr, from one read of the file: as
// vexlo_get_all_key_value_pairs_from_group(). @keys, @values and @length are changed only on
// success.
inline bool get_all_key_value_pairs(Error &error, const Text &filepath, const Text &group_name,
                                    Keys &keys, Values &values, gsize *length = nullptr) {
  return front_detail::report_into(error, [&](GError **reported) {
    gchar **names = nullptr;
    gchar **strings = nullptr;
    if (!vexlo_get_all_key_value_pairs_from_group(filepath.c_str(), group_name.c_str(), &names,
                                                  &strings, length, reported))
      return false;
    keys.reset(names);
    values.reset(strings);
    return true;
  });
}

// Removes every copy of @key from @group_name: as vexlo_remove_key_from_group().
inline bool remove_key(Error &error, const Text &filepath, const Text &group_name,
                       const Text &key) {
  return front_detail::report_into(error, [&](GError **reported) {
    return vexlo_remove_key_from_group(filepath.c_str(), group_name.c_str(), key.c_str(),
                                       reported) != FALSE;
  });
}

// Removes @group_name with its keys and the comment above it: as vexlo_remove_group().
inline bool remove_group(Error &error, const Text &filepath, const Text &group_name) {
  return front_detail::report_into(error, [&](GError **reported) {
    return vexlo_remove_group(filepath.c_str(), group_name.c_str(), reported) != FALSE;
  });
}

// A list of changes for apply_changes(), built with the C++ types of the values as the set
// functions take them (so a type without a tag does not compile). It keeps its own copy of every
// name and string, so it may be built from temporaries and outlive them.
//
// The changes point into those copies, each on the heap where no move of the list reaches it: a
// copy of a Changes is independent of the original (its names and strings copied again), a move
// is noexcept (so a std::vector of Changes moves them as it grows) and keeps every pointer valid,
// and a Changes moved from is empty.
//
//   vexlo::Changes changes;
//   changes.set("network", "mode", "static").remove_group("dhcp").set("firewall", "open", 443);
//   vexlo::apply_changes(error, path, changes, VEXLO_MODE_POLICY_KEEP);
class Changes {
 public:
  Changes() = default;
  Changes(const Changes &other) { copy_from(other); }
  Changes(Changes &&other) noexcept { take_from(other); }
  ~Changes() = default;

  Changes &operator=(const Changes &other) {
    if (this != &other) {
      Changes copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  Changes &operator=(Changes &&other) noexcept {
    if (this != &other) {
      texts_.clear();
      changes_.clear();
      take_from(other);
    }
    return *this;
  }

  template <typename Value>
  Changes &set(const Text &group_name, const Text &key, const Value &value) {
    VexloChange change = make(VEXLO_CHANGE_SET, group_name.c_str(), key.c_str());
    change.type = front_detail::value_tag<Value>();
    change.value = stored_value(value);
    changes_.push_back(change);
    return *this;
  }

  Changes &remove_key(const Text &group_name, const Text &key) {
    changes_.push_back(make(VEXLO_CHANGE_REMOVE_KEY, group_name.c_str(), key.c_str()));
    return *this;
  }

  Changes &remove_group(const Text &group_name) {
    changes_.push_back(make(VEXLO_CHANGE_REMOVE_GROUP, group_name.c_str(), nullptr));
    return *this;
  }

  const VexloChange *data() const { return changes_.data(); }
  gsize size() const { return changes_.size(); }

 private:
  // NULL stays NULL, for the C API to refuse.
  const gchar *keep(const gchar *text) {
    if (text == nullptr)
      return nullptr;
    texts_.emplace_back(g_strdup(text));
    return texts_.back().get();
  }

  VexloChange make(VexloChangeKind kind, const gchar *group_name, const gchar *key) {
    VexloChange change{};
    change.kind = kind;
    change.group_name = keep(group_name);
    change.key = keep(key);
    return change;
  }

  // Only a set of a string holds a third pointer; any other change's value is a number.
  void copy_from(const Changes &other) {
    changes_.reserve(other.changes_.size());
    for (const VexloChange &theirs : other.changes_) {
      VexloChange change = make(theirs.kind, theirs.group_name, theirs.key);
      change.type = theirs.type;
      change.value = theirs.value;
      if (theirs.kind == VEXLO_CHANGE_SET && theirs.type == G_TYPE_STRING)
        change.value.string = keep(theirs.value.string);
      changes_.push_back(change);
    }
  }

  // Moving a std::vector hands its buffer over and leaves it empty; the strings stay where they
  // are.
  void take_from(Changes &other) noexcept {
    texts_ = std::move(other.texts_);
    changes_ = std::move(other.changes_);
    other.texts_.clear();
    other.changes_.clear();
  }

  template <typename Value>
  VexloValue stored_value(const Value &value) {
    using V = front_detail::Bare<Value>;
    VexloValue stored{};
    if constexpr (std::is_same_v<V, bool>) {
      stored.boolean = value ? TRUE : FALSE;
    } else if constexpr (std::is_same_v<V, int>) {
      stored.integer = value;
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
      stored.int64 = value;
    } else if constexpr (std::is_same_v<V, std::uint64_t>) {
      stored.uint64 = value;
    } else if constexpr (std::is_same_v<V, double>) {
      stored.number = value;
    } else if constexpr (std::is_same_v<V, String>) {
      stored.string = keep(value.get());
    } else if constexpr (front_detail::is_text_v<std::decay_t<V>>) {
      stored.string = keep(Text(value).c_str());
    }
    return stored;
  }

  std::vector<String> texts_;
  std::vector<VexloChange> changes_;
};

// Applies @n_changes changes in one write, with the file mode @mode_policy says (@mode for
// VEXLO_MODE_POLICY_GIVEN): as vexlo_apply_changes(), which reports the refused change's index
// into @refused_change when it is not nullptr.
inline bool apply_changes(Error &error, const Text &filepath, const VexloChange *changes,
                          gsize n_changes, VexloModePolicy mode_policy, gint mode = 0,
                          gsize *refused_change = nullptr) {
  return front_detail::report_into(error, [&](GError **reported) {
    return vexlo_apply_changes(filepath.c_str(), changes, n_changes, mode_policy, mode,
                               refused_change, reported) != FALSE;
  });
}

inline bool apply_changes(Error &error, const Text &filepath, const Changes &changes,
                          VexloModePolicy mode_policy, gint mode = 0,
                          gsize *refused_change = nullptr) {
  return apply_changes(error, filepath, changes.data(), changes.size(), mode_policy, mode,
                       refused_change);
}

}  // namespace vexlo

#endif  // VEXLO_UTILITY_HPP
