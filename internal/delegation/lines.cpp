#include "delegation/lines.h"

#include <algorithm>
#include <vector>

namespace halvorn::delegation {
namespace {

constexpr size_t kReadBuffer = 64 * 1024;
// An unfinished line is kept in blocks of this size: one growing buffer would copy itself at
// each doubling and, near the cap, briefly hold the line twice. Only the first block grows, so
// a short line costs no more than its bytes.
constexpr size_t kBlock = 1 << 20;

// The bytes of the line being gathered.
class Partial {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void append(std::string_view s) {
    while (!s.empty()) {
      if (blocks_.empty() || blocks_.back().size() == kBlock) {
        blocks_.emplace_back();
        // Past its first block a line is a long one: the next blocks are taken whole.
        if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
      }
      std::vector<char>& b = blocks_.back();
      size_t n = std::min(s.size(), kBlock - b.size());
      if (b.size() + n > b.capacity()) {
        b.reserve(std::min(kBlock, std::max(b.size() + n, 2 * b.capacity())));
      }
      b.insert(b.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
      s.remove_prefix(n);
      size_ += n;
    }
  }
  // The bytes gathered and then `tail`, in one piece; leaves nothing behind.
  std::string take(std::string_view tail = {}) {
    std::string whole;
    whole.reserve(size_ + tail.size());
    for (const auto& b : blocks_) whole.append(b.data(), b.size());
    whole += tail;
    clear();
    return whole;
  }
  // Hands the blocks out in order and lets them go; false when `f` said so.
  bool drain(const OverlongFn& f) {
    bool go = std::all_of(blocks_.begin(), blocks_.end(), [&](const std::vector<char>& b) {
      return f(std::string_view(b.data(), b.size()), false);
    });
    clear();
    return go;
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

 private:
  std::vector<std::vector<char>> blocks_;
  size_t size_ = 0;
};

}  // namespace

LinesEnd readLines(const ReadFn& read, const LineFn& line, const OverlongFn& overlong, size_t cap) {
  std::vector<char> buf(kReadBuffer);
  Partial partial;
  bool skipping = false;  // inside a line past the cap, handed to `overlong`
  while (true) {
    auto n = read(buf);
    if (!n || *n == 0) {
      if (skipping) (void)overlong({}, true);
      return {.rest = partial.take()};
    }
    std::string_view got(buf.data(), *n);
    while (!got.empty()) {
      const size_t nl = got.find('\n');
      const bool ends = nl != std::string_view::npos;
      std::string_view piece = got.substr(0, nl);
      got.remove_prefix(ends ? nl + 1 : got.size());
      if (skipping) {
        if (!overlong(piece, ends)) return {};
        skipping = !ends;
      } else if (partial.size() + piece.size() > cap) {
        if (!overlong) return {.rest = {}, .overlong = true};
        if (!partial.drain(overlong) || !overlong(piece, ends)) return {};
        skipping = !ends;
      } else if (!ends) {
        partial.append(piece);
      } else {
        std::string_view withLF(piece.data(), piece.size() + 1);
        if (!(partial.empty() ? line(withLF) : line(partial.take(withLF)))) return {};
      }
    }
  }
}

}  // namespace halvorn::delegation
