// Storage of the screen model: rows of the visible screen (a ring, so scrolling the whole
// screen moves an index rather than lines) and the scrollback (packed lines in a deque, trimmed
// in batches).
//
// Coordinates: row 0 is the top visible row, column 0 the left edge. A row stores only the cells
// up to its last written one; the rest of its cols cells are default blanks that cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "term/cell.h"

namespace halvorn::term {

struct Row {
  std::vector<Cell> cells;  // at most cols long; missing cells are default blanks
  bool wrapped = false;

  int Length() const { return static_cast<int>(cells.size()); }
  const Cell& At(int x) const;
  // Makes the row at least n cells long and returns its cells.
  Cell* Extend(int n);
  // Appends a cell of width 1 in rendition a for each of the n characters at(0..n-1).
  template <class CharAt>
  void AppendNarrow(CharAt at, std::size_t n, const Attr& a);
  // AppendNarrow of the bytes of text, each a character below 0x80.
  void AppendNarrow(std::string_view text, const Attr& a) {
    AppendNarrow([text](std::size_t i) { return static_cast<unsigned char>(text[i]); }, text.size(),
                 a);
  }
  // Sets columns from..to-1 (within 0..cols) to c; default blanks past the stored end are free.
  void Fill(int from, int to, const Cell& c);
  // Every cell becomes c (cols cells), not wrapped.
  void Reset(const Cell& c, int cols);
  // Cuts to cols cells: a wide character's first half left in the last column becomes blank.
  void FitTo(int cols);
  // Drops trailing default blanks from the storage.
  void Compact();
};

namespace detail {

// The cells AppendNarrow adds, as a forward range over character positions: the vector is
// grown once and each cell written once, where push_back checks the capacity for each.
template <class CharAt>
class NarrowCells {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Cell;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Cell;

  NarrowCells(const CharAt* at, std::size_t i, const Attr& a)
      : at_(at),
        i_(i),
        lo_(std::uint64_t{a.fg} << 32),
        hi_(a.bg | (std::uint64_t{a.fl} << 32) | (std::uint64_t{1} << 48)) {}
  Cell operator*() const { return CellFromWords(lo_ | (*at_)(i_), hi_); }
  NarrowCells& operator++() {
    ++i_;
    return *this;
  }
  NarrowCells operator++(int) {
    NarrowCells old = *this;
    ++i_;
    return old;
  }
  bool operator==(const NarrowCells& o) const { return i_ == o.i_; }
  difference_type operator-(const NarrowCells& o) const {
    return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
  }

 private:
  const CharAt* at_;
  std::size_t i_;
  std::uint64_t lo_;  // the words of the cell with r 0 (CellToWords)
  std::uint64_t hi_;
};

}  // namespace detail

template <class CharAt>
void Row::AppendNarrow(CharAt at, std::size_t n, const Attr& a) {
  cells.insert(cells.end(), detail::NarrowCells<CharAt>(&at, 0, a),
               detail::NarrowCells<CharAt>(&at, n, a));
}

// The visible rows, addressed 0..Size()-1 from the top.
class Lines {
 public:
  int Size() const { return static_cast<int>(rows_.size()); }
  Row& operator[](int y) { return rows_[Index(y)]; }
  const Row& operator[](int y) const { return rows_[Index(y)]; }
  // n fresh default-blank rows.
  void Reset(int n);
  // Row n becomes row 0; the first n rows move, unchanged, to the bottom.
  void Rotate(int n);
  // Appends a default-blank row at the bottom.
  void PushBottom();
  // Drops k rows at the bottom / at the top.
  void DropBottom(int k);
  void DropTop(int k);
  void Swap(int a, int b);
  std::size_t StoredCells() const;

 private:
  std::size_t Index(int y) const {
    std::size_t i = base_ + static_cast<std::size_t>(y);
    return i >= rows_.size() ? i - rows_.size() : i;
  }
  void Linearise();

  std::vector<Row> rows_;
  std::size_t base_ = 0;
};

// Scrollback, oldest line first. Each line is stored packed: its cells as one byte each when
// they are all ASCII of width 1, else one 32-bit word each (character and width); then the
// rendition runs, each a word with start column, flags and colour kinds, then the colours it
// needs (palette indexes share one word, a direct colour takes one). A line in the default
// rendition has no runs. Packed lines lie one after another in large blocks, so pushing a line
// allocates nothing most of the time and trimming frees whole blocks. Full blocks are
// compressed by Compact: the model calls it while the scrollback is below its limit, the owner
// when output pauses (so a flood of output that is trimmed soon after never pays for it); reads
// unpack a compressed block into a one-block cache.
class History {
 public:
  // The longest line kept: a rendition run's start column has 14 bits.
  static constexpr int kMaxLineCells = 16383;

  std::size_t Size() const { return lines_.size(); }
  // Appends a copy of the first n cells (at most kMaxLineCells; trailing default blanks are
  // not stored).
  void Push(const Cell* cells, int n, bool wrapped);
  // Keeps only the newest `keep` lines.
  void KeepNewest(std::size_t keep);
  void Clear();
  // Compresses every full block not compressed yet.
  void Compact();
  // Unpacks line i into out (resized to the stored length).
  void Read(std::size_t i, std::vector<Cell>& out) const;
  bool Wrapped(std::size_t i) const { return lines_[i].Wrapped(); }
  std::size_t StoredCells() const;
  // Heap bytes held: line records, blocks (unused space included) and the read cache.
  std::size_t Bytes() const;

 private:
  // Six bytes a line: its block is found by the line's number, as blocks hold lines in order.
  struct Line {
    std::uint16_t offset = 0;  // first word in the block (blocks hold at most 65536 words)
    std::uint16_t cells = 0;
    std::uint16_t runs = 0;  // rendition runs, below kWrappedLine and kNarrowLine
    bool Wrapped() const { return (runs & kWrappedLine) != 0; }
    bool Narrow() const { return (runs & kNarrowLine) != 0; }  // cells stored as bytes
    int Runs() const { return runs & (kNarrowLine - 1); }
  };
  static constexpr std::uint16_t kWrappedLine = 0x8000;
  static constexpr std::uint16_t kNarrowLine = 0x4000;
  struct Block {
    std::unique_ptr<std::uint32_t[]> words;  // null once compressed
    std::unique_ptr<char[]> packed;          // the compressed words
    std::size_t packedSize = 0;
    std::size_t used = 0;
    std::size_t capacity = 0;
    std::uint64_t seq = 0;
    std::uint64_t lastLine = 0;  // number of the newest line stored in the block
  };
  std::uint32_t* Allocate(std::size_t words);
  // The words of line i, unpacking its block into the cache when it is compressed.
  const std::uint32_t* Words(std::size_t i) const;

  std::deque<Line> lines_;
  std::deque<Block> blocks_;
  std::size_t raw_ = 0;                     // blocks_[raw_..] are not compressed
  std::vector<std::uint16_t> runStarts_;    // scratch for Push
  std::vector<std::uint32_t> runScratch_;   // scratch for Push: the rendition runs
  std::vector<unsigned char> textScratch_;  // scratch for Push: the characters as bytes
  std::unique_ptr<std::uint32_t[]> spare_;  // a trimmed block's words, for the next block
  std::uint64_t pushed_ = 0;  // lines ever pushed; the newest line is number pushed_ - 1
  std::uint64_t blocksMade_ = 0;
  mutable std::unique_ptr<std::uint32_t[]> cache_;  // the words of one compressed block
  mutable std::size_t cacheWords_ = 0;
  mutable std::uint64_t cacheSeq_ = 0;
  mutable bool cacheValid_ = false;
};

}  // namespace halvorn::term
