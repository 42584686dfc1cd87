#include "term/grid.h"

#include <algorithm>

namespace halvorn::term {

namespace {

const Cell kBlank{};

// Packed cell word: character in bits 0..20, width in bits 21..22.
constexpr int kWidthShift = 21;
constexpr std::uint32_t kCharMask = (1u << kWidthShift) - 1;

}  // namespace

const Cell& Row::At(int x) const {
  return x < Length() ? cells[static_cast<std::size_t>(x)] : kBlank;
}

Cell* Row::Extend(int n) {
  if (Length() < n) cells.resize(static_cast<std::size_t>(n));
  return cells.data();
}

void Row::Fill(int from, int to, const Cell& c) {
  if (from >= to) return;
  if (c.IsDefaultBlank() && to >= Length()) {
    if (from < Length()) cells.resize(static_cast<std::size_t>(from));
    return;
  }
  Cell* p = Extend(to);
  std::fill(p + from, p + to, c);
}

void Row::Reset(const Cell& c, int cols) {
  wrapped = false;
  if (c.IsDefaultBlank()) {
    cells.clear();
  } else {
    cells.assign(static_cast<std::size_t>(cols), c);
  }
}

void Row::FitTo(int cols) {
  if (Length() <= cols) return;
  cells.resize(static_cast<std::size_t>(cols));
  if (cols > 0 && cells.back().w == 2) cells.back() = kBlank;
}

void Row::Compact() {
  std::size_t n = cells.size();
  while (n > 0 && cells[n - 1].IsDefaultBlank()) --n;
  cells.resize(n);
}

void Lines::Reset(int n) {
  rows_.clear();
  rows_.resize(static_cast<std::size_t>(n));
  base_ = 0;
}

void Lines::Rotate(int n) {
  if (rows_.empty()) return;
  base_ = (base_ + static_cast<std::size_t>(n)) % rows_.size();
}

void Lines::Linearise() {
  if (base_ == 0) return;
  std::rotate(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(base_), rows_.end());
  base_ = 0;
}

void Lines::PushBottom() {
  Linearise();
  rows_.emplace_back();
}

void Lines::DropBottom(int k) {
  Linearise();
  rows_.resize(rows_.size() - static_cast<std::size_t>(k));
}

void Lines::DropTop(int k) {
  Linearise();
  rows_.erase(rows_.begin(), rows_.begin() + k);
}

void Lines::Swap(int a, int b) { std::swap(rows_[Index(a)], rows_[Index(b)]); }

std::size_t Lines::StoredCells() const {
  std::size_t n = 0;
  for (const Row& r : rows_) n += r.cells.size();
  return n;
}

void History::Push(const Cell* cells, int n, bool wrapped) {
  while (n > 0 && cells[n - 1].IsDefaultBlank()) --n;
  int runs = 0;
  Attr cur;
  for (int i = 0; i < n; ++i) {
    const Cell& c = cells[i];
    if (c.fg != cur.fg || c.bg != cur.bg || c.fl != cur.fl) {
      cur = c.attr();
      ++runs;
    }
  }
  // Cells before the first run are in the default rendition.
  Line line;
  line.cells = static_cast<std::uint16_t>(n);
  line.wrapped = wrapped;
  line.runs = static_cast<std::uint16_t>(runs);
  std::size_t words = static_cast<std::size_t>(n) + 3 * static_cast<std::size_t>(runs);
  if (words > 0) {
    line.data = std::make_unique_for_overwrite<std::uint32_t[]>(words);
    std::uint32_t* w = line.data.get();
    std::uint32_t* run = w + n;
    cur = Attr{};
    for (int i = 0; i < n; ++i) {
      const Cell& c = cells[i];
      w[i] = c.r | (static_cast<std::uint32_t>(c.w) << kWidthShift);
      if (c.fg != cur.fg || c.bg != cur.bg || c.fl != cur.fl) {
        cur = c.attr();
        run[0] = static_cast<std::uint32_t>(i) | (static_cast<std::uint32_t>(c.fl) << 16);
        run[1] = c.fg;
        run[2] = c.bg;
        run += 3;
      }
    }
  }
  lines_.push_back(std::move(line));
}

void History::KeepNewest(std::size_t keep) {
  if (lines_.size() <= keep) return;
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - keep));
  lines_.shrink_to_fit();
}

void History::Read(std::size_t i, std::vector<Cell>& out) const {
  const Line& line = lines_[i];
  out.resize(line.cells);
  const std::uint32_t* w = line.data.get();
  const std::uint32_t* run = w + line.cells;
  const std::uint32_t* runEnd = run + 3 * line.runs;
  Attr cur;
  for (int x = 0; x < line.cells; ++x) {
    if (run != runEnd && (run[0] & 0xFFFF) == static_cast<std::uint32_t>(x)) {
      cur = Attr{run[1], run[2], static_cast<std::uint16_t>(run[0] >> 16)};
      run += 3;
    }
    out[static_cast<std::size_t>(x)] = MakeCell(
        w[x] & kCharMask, static_cast<std::uint8_t>(w[x] >> kWidthShift), cur);
  }
}

std::size_t History::StoredCells() const {
  std::size_t n = 0;
  for (const Line& l : lines_) n += l.cells;
  return n;
}

std::size_t History::Bytes() const {
  std::size_t n = lines_.size() * sizeof(Line);
  for (const Line& l : lines_) {
    n += (static_cast<std::size_t>(l.cells) + 3 * static_cast<std::size_t>(l.runs)) *
         sizeof(std::uint32_t);
  }
  return n;
}

}  // namespace halvorn::term
