// For seams that interpose syscall(): the library opens directories with openat2, which the C
// library offers only through syscall(), so a seam that watches opens has to stand in for
// syscall() as a whole and pass every other call on unchanged. Test-only.
#ifndef VEXLO_TESTS_SYSCALL_SEAM_H
#define VEXLO_TESTS_SYSCALL_SEAM_H

#include <dlfcn.h>
#include <stdarg.h>
#include <sys/syscall.h>

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define VEXLO_SEAM_SEES_OPENAT2 1
#endif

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

#ifdef VEXLO_SEAM_SEES_OPENAT2
// The arguments of an openat2 call.
inline int directory_of(const Call &call) { return static_cast<int>(call.words[0]); }
inline const char *path_of(const Call &call) { return reinterpret_cast<const char *>(call.words[1]); }
inline int flags_of(const Call &call) {
  return static_cast<int>(reinterpret_cast<const struct open_how *>(call.words[2])->flags);
}
#endif

}  // namespace syscall_seam

#endif
