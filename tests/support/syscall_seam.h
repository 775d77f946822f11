// For seams that interpose syscall(): the library opens directories with openat2, which the C
// library offers only through syscall(), so a seam that watches opens has to stand in for
// syscall() as a whole and pass every other call on unchanged. Test-only.
#ifndef VEXLO_TESTS_SYSCALL_SEAM_H
#define VEXLO_TESTS_SYSCALL_SEAM_H

#include <dlfcn.h>
#include <stdarg.h>
#include <sys/syscall.h>

namespace syscall_seam {

// The most argument words a system call takes on any target (MIPS o32 passes 64-bit arguments in
// pairs); a call with fewer leaves the rest unread by the kernel.
constexpr int kMostWords = 7;

struct Call {
  long number;
  long words[kMostWords];
};

// The caller may have passed fewer words than are read here: the rest is whatever lies beyond its
// arguments, passed on and unread by the kernel. The address sanitizer would take that read for a
// fault, so it is left out of this one function.
__attribute__((noinline, no_sanitize_address)) inline Call read_call(long number, va_list args) {
  Call call{number, {}};
  for (long &word : call.words)
    word = va_arg(args, long);
  return call;
}

inline long make(const Call &call) {
  static const auto real_syscall =
      reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));
  const long *w = call.words;
  return real_syscall(call.number, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
}

// The arguments of an openat2 call: the directory, the path and the open_how record, whose first
// member is the open flags.
inline int directory_of(const Call &call) { return static_cast<int>(call.words[0]); }
inline const char *path_of(const Call &call) { return reinterpret_cast<const char *>(call.words[1]); }
inline int flags_of(const Call &call) {
  return static_cast<int>(*reinterpret_cast<const unsigned long long *>(call.words[2]));
}

// The body of a seam's syscall(): an openat2 call goes to @on_openat2, which makes it (with
// make()) and returns its result; every other call is passed on as it is.
template <typename OnOpenat2>
long stand_in(long number, va_list args, OnOpenat2 on_openat2) {
  const Call call = read_call(number, args);
#ifdef SYS_openat2
  if (number == SYS_openat2)
    return on_openat2(call);
#endif
  return make(call);
}

}  // namespace syscall_seam

#endif
