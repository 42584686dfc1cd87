// The job keeper's executable (see keeper_posix.h): its entry point and the two memory routines
// the compiler may call, since it links no C library.
#include <cstddef>

#include "winutil/keeper_posix.h"

extern "C" {

void* memset(void* dst, int c, size_t n) {
  auto* d = static_cast<volatile unsigned char*>(dst);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(c);
  return dst;
}

void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<volatile unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

// The kernel leaves argc, then argv and the environment, each null-terminated, at the stack top.
[[noreturn]] void keeperStart(long* top) {
  int argc = static_cast<int>(top[0]);
  char** argv = reinterpret_cast<char**>(top + 1);
  halvorn::winutil::keeper::Run(argc, argv, argv + argc + 1);
}
}

#if defined(__x86_64__)
asm(".text\n"
    ".globl _start\n"
    "_start:\n"
    "  xor %rbp, %rbp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call keeperStart\n"
    "  hlt\n");
#elif defined(__aarch64__)
asm(".text\n"
    ".globl _start\n"
    "_start:\n"
    "  mov x29, #0\n"
    "  mov x30, #0\n"
    "  mov x0, sp\n"
    "  bl keeperStart\n");
#endif
