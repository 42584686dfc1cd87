#include "transcripts/window.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace halvorn::transcripts {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t satAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

int64_t satSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

int64_t satMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) == (b < 0) ? kMax : kMin;
  return r;
}

class Searcher {
 public:
  explicit Searcher(Source& src) : src_(src), buf_(static_cast<size_t>(kSearchStep)) {}

  struct Found {
    int64_t pos;
    bool found;
  };

  // The start of the line holding p - 1, looking back at most `limit` bytes (< 0: no limit).
  Found lineStart(int64_t p, int64_t limit) {
    int64_t lo = limit < 0 ? 0 : std::max<int64_t>(0, satSub(p, limit));
    if (auto q = lastLF(lo, p)) return {*q + 1, true};
    return {0, lo == 0};
  }

  // The position after the first line feed in [a, b).
  Found nextLine(int64_t a, int64_t b) {
    for (int64_t pos = a; pos < b;) {
      int64_t got = src_.ReadAt(buf_.data(), std::min(kSearchStep, b - pos), pos);
      if (got <= 0) break;
      auto it = std::find(buf_.data(), buf_.data() + got, '\n');
      if (it != buf_.data() + got) return {pos + (it - buf_.data()) + 1, true};
      pos += got;
    }
    return {0, false};
  }

  // The position after the last line feed in [a, b), or a.
  int64_t wholeEnd(int64_t a, int64_t b) {
    auto q = lastLF(a, b);
    return q ? *q + 1 : a;
  }

 private:
  std::optional<int64_t> lastLF(int64_t lo, int64_t hi) {
    while (hi > lo) {
      int64_t n = std::min(kSearchStep, hi - lo);
      int64_t from = hi - n;
      int64_t got = std::max<int64_t>(0, src_.ReadAt(buf_.data(), n, from));
      for (int64_t i = got; i > 0; --i)
        if (buf_[static_cast<size_t>(i - 1)] == '\n') return from + i - 1;
      hi = from;
    }
    return std::nullopt;
  }

  Source& src_;
  std::vector<char> buf_;
};

int64_t freshTail(Searcher& s, int64_t size, int64_t budget) {
  int64_t m = satSub(size, budget);
  if (m <= 0) return 0;
  if (auto ls = s.lineStart(m, budget); ls.found) return ls.pos;
  // The line holding byte m - 1 is longer than the budget: skip it when at least two line
  // feeds lie at or after m, else return it whole.
  int64_t e = s.wholeEnd(m, size);
  if (auto n = s.nextLine(m, e); n.found && n.pos < e) return n.pos;
  return s.lineStart(m, -1).pos;
}

}  // namespace

Chunk readWindow(Source& src, int64_t size, bool samePath, int64_t offset, int64_t budget,
                 std::string_view mode) {
  budget = std::clamp<int64_t>(budget, 1, kMaxBudget);
  Searcher s(src);
  int64_t start = 0, end = 0;
  if (mode == "earlier" || mode == "from") {
    end = std::clamp<int64_t>(offset, 0, size);
    if (satSub(end, budget) > 0) {
      auto n = s.nextLine(end - budget, end);
      start = n.found && n.pos != end ? n.pos : s.lineStart(end - 1, -1).pos;
    }
  } else {
    bool continuation =
        samePath && offset >= 0 && offset <= size && satSub(size, offset) <= satMul(4, budget);
    start = continuation ? offset : freshTail(s, size, budget);
    end = s.wholeEnd(start, size);
  }
  end = std::max(end, start);

  Chunk c{size, start, start, {}, true};
  c.Data.resize(static_cast<size_t>(end - start));
  int64_t got = 0;
  while (got < end - start) {
    int64_t n = src.ReadAt(c.Data.data() + got, end - start - got, satAdd(start, got));
    if (n <= 0) break;
    got += n;
  }
  c.Data.resize(static_cast<size_t>(got));
  c.End = start + got;
  return c;
}

}  // namespace halvorn::transcripts
