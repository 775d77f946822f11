// An outside program in C++, built against an installed prefix with pkg-config's flags: the C++
// front writes and reads back the same values as program.c.
// Usage: program_cpp FILE
#include <cstdint>
#include <cstdio>

#include <vexlo_utility.hpp>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  vexlo::Error error;
  vexlo::String host;
  int port = 0;
  std::int64_t uptime = 0;
  double ratio = 0.0;
  if (!vexlo::set_key_value_pairs(error, argv[1], "network", "host", "sensor-7", "port", 8080,
                                  "uptime", std::int64_t{5}, "ratio", 1.0) ||
      !vexlo::get_key_value_pairs(error, argv[1], "network", "host", host, "port", port,
                                  "uptime", uptime, "ratio", ratio)) {
    std::fprintf(stderr, "program_cpp: %s\n", error->message);
    return 1;
  }
  std::printf("%s %d %lld %.1f\n", host.get(), port, static_cast<long long>(uptime), ratio);
  return 0;
}
