// The same tour in C++ through vexlo_utility.hpp: the tag of each value comes from its C++ type,
// what the library hands out is owned, and nothing throws (this program is built without
// exceptions and RTTI).
//
// Usage: params_front [FILE]   (default: a new file in a fresh temporary directory)

#include <cstdint>
#include <cstdio>

#include <unistd.h>

#include "vexlo_utility.hpp"

namespace {

int fail(const char *what, const vexlo::Error &error) {
  std::fprintf(stderr, "params_front: %s: %s\n", what, error ? error->message : "failed");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  vexlo::String directory;
  vexlo::String path;
  if (argc > 1) {
    path.reset(g_strdup(argv[1]));
  } else {
    directory.reset(g_dir_make_tmp("params_front-XXXXXX", nullptr));
    path.reset(g_build_filename(directory.get(), "device.conf", nullptr));
  }
  vexlo::Error error;

  // Keys and values alternate; an int is an int, a std::int64_t is 64 bits on every target, and a
  // float or a long would not compile.
  if (!vexlo::set_key_value_pairs(error, path.get(), "network",
                                  "hostname", "sensor-7",
                                  "dhcp", true,
                                  "port", 8080))
    return fail("write [network]", error);
  if (!vexlo::set_key_value_pairs_mode(error, path.get(), 0600, "calibration",
                                       "offset_ns", std::int64_t{-1500000000000},
                                       "serial", std::uint64_t{18446744073709551615u},
                                       "gain", 1.0625,
                                       "label", "\"factory default\""))
    return fail("write [calibration]", error);
  std::printf("wrote %s\n", path.get());

  vexlo::Groups groups;
  gsize count = 0;
  if (!vexlo::get_all_groups(error, path.get(), groups, &count))
    return fail("list groups", error);
  std::printf("%" G_GSIZE_FORMAT " groups:", count);
  for (gsize i = 0; i < count; ++i)
    std::printf(" [%s]", groups[i]);
  std::printf("\n");

  // Destinations are the variables themselves; absent keys ("timeout") keep their defaults.
  vexlo::String hostname, label;
  bool dhcp = false;
  int port = 0, timeout = 30;
  std::int64_t offset_ns = 0;
  std::uint64_t serial = 0;
  double gain = 0.0;
  if (!vexlo::get_key_value_pairs(error, path.get(), "network", "hostname", hostname, "dhcp",
                                  dhcp, "port", port, "timeout", timeout))
    return fail("read [network]", error);
  if (!vexlo::get_key_value_pairs(error, path.get(), "calibration", "offset_ns", offset_ns,
                                  "serial", serial, "gain", gain, "label", label))
    return fail("read [calibration]", error);
  std::printf("network: hostname=%s dhcp=%s port=%d timeout=%d (default)\n", hostname.get(),
              dhcp ? "yes" : "no", port, timeout);
  std::printf("calibration: offset_ns=%" G_GINT64_FORMAT " serial=%" G_GUINT64_FORMAT
              " gain=%g label=%s (quotes removed)\n",
              offset_ns, serial, gain, label.get());

  // A failed call leaves its error in the handle; the next call empties it again.
  int missing = 0;
  if (!vexlo::get_key_value_pairs(error, path.get(), "absent", "port", missing))
    std::printf("reading a missing group fails with code %d: %s\n", error->code, error->message);

  if (directory) {
    std::remove(path.get());
    rmdir(directory.get());
  }
  return 0;
}
