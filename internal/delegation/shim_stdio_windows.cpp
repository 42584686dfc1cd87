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
  // Text mode would turn each LF into CRLF and break the line framing.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

base::Result<size_t> readStdin(std::span<char> buf) {
  auto want = static_cast<unsigned>(std::min(buf.size(), kMaxIO));
  int n = _read(_fileno(stdin), buf.data(), want);
  if (n < 0) return base::Fail(base::ErrnoError("read stdin", errno));
  return static_cast<size_t>(n);
}

bool writeStdout(std::string_view data) {
  while (!data.empty()) {
    auto want = static_cast<unsigned>(std::min(data.size(), kMaxIO));
    int n = _write(_fileno(stdout), data.data(), want);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace halvorn::delegation
