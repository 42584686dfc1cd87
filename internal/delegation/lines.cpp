#include "delegation/lines.h"

#include <vector>

namespace halvorn::delegation {
namespace {

constexpr size_t kReadBuffer = 64 * 1024;

}  // namespace

std::string readLines(const ReadFn& read, const std::function<bool(std::string_view)>& line) {
  std::vector<char> buf(kReadBuffer);
  std::string pending;
  while (true) {
    auto n = read(buf);
    if (!n || *n == 0) return pending;
    // Only the new bytes can hold the next LF.
    size_t scanFrom = pending.size();
    pending.append(buf.data(), *n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', scanFrom)) != std::string::npos;) {
      if (!line(std::string_view(pending).substr(start, nl + 1 - start))) return {};
      start = scanFrom = nl + 1;
    }
    pending.erase(0, start);
  }
}

}  // namespace halvorn::delegation
