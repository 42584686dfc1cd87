#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "delegation/shim_platform.h"

namespace halvorn::delegation {
namespace {

// The CRT takes counts as unsigned int; stay well below.
constexpr size_t kMaxIO = 1u << 30;

}  // namespace

void rawStdio() {
  // Text mode would drop the CR of each CRLF and change the bytes the hub gets.
  (void)_setmode(_fileno(stdin), _O_BINARY);
}

base::Result<size_t> readStdin(std::span<char> buf) {
  auto want = static_cast<unsigned>(std::min(buf.size(), kMaxIO));
  int n = _read(_fileno(stdin), buf.data(), want);
  if (n < 0) return base::Fail(base::ErrnoError("read stdin", errno));
  return static_cast<size_t>(n);
}

}  // namespace halvorn::delegation
