// System calls for the keeper, which links no C library: a static program's library start-up
// (CPU feature probes, TLS, relocations) cost more than the rest of a short job's keeper. Each
// returns the kernel's result: a negative errno on failure.
#pragma once

#include <asm/unistd.h>

#include <cstddef>
#include <cstdint>

namespace halvorn::winutil::keeper::sys {

inline long call(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
#if defined(__x86_64__)
  long ret;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  asm volatile("syscall"
               : "=a"(ret)
               : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  register long x8 asm("x8") = nr;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc #0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
               : "memory");
  return x0;
#else
#error "the job keeper knows the system call convention of x86-64 and AArch64 only"
#endif
}

template <typename... A>
long call(long nr, A... args) {
  return call(nr, (long)args...);
}

// The kernel's own sigaction layout, which differs from the C library's.
struct KernelSigaction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  uint64_t mask;
};
inline constexpr long kSigsetSize = 8;
inline constexpr unsigned long kSigDfl = 0;
inline constexpr unsigned long kSigIgn = 1;
inline constexpr int kAtFdcwd = -100;

inline uint64_t sigBit(int sig) { return uint64_t{1} << (sig - 1); }

[[noreturn]] inline void exit(int code) {
  for (;;) call(__NR_exit_group, code);
}

}  // namespace halvorn::winutil::keeper::sys
