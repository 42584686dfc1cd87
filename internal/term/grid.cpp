#include "term/grid.h"

#include <lz4.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

namespace {

// Blocks start small, so a short scrollback stays small, and grow to this many words.
constexpr std::size_t kFirstBlockWords = 4096;
constexpr std::size_t kMaxBlockWords = 65536;

}  // namespace

std::uint32_t* History::Allocate(std::size_t words) {
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < words) {
    std::size_t cap =
        blocks_.empty() ? kFirstBlockWords : std::min(blocks_.back().capacity * 2, kMaxBlockWords);
    cap = std::max(cap, words);
    Block b;
    if (spare_ && cap == kMaxBlockWords) {
      b.words = std::move(spare_);
    } else {
      b.words = std::make_unique_for_overwrite<std::uint32_t[]>(cap);
    }
    b.capacity = cap;
    b.seq = blocksMade_++;
    blocks_.push_back(std::move(b));
  }
  Block& b = blocks_.back();
  std::uint32_t* p = b.words.get() + b.used;
  b.used += words;
  b.lastLine = pushed_;
  return p;
}

namespace {

// Run word: start column in bits 0..13, flags in 14..23, foreground kind in 24..25 and
// background kind in 26..27.
enum ColourKind : std::uint32_t { kDefaultColour = 0, kPaletteColour = 1, kDirectKind = 2 };

ColourKind KindOf(std::uint32_t c) {
  return static_cast<ColourKind>(static_cast<std::uint32_t>(c != 0) +
                                 static_cast<std::uint32_t>(c >= kDirectColor));
}

// A run takes at most a head word and two colour words; PutRun may write one word past the
// ones it uses, so it needs one more of room.
constexpr std::size_t kMaxRunWords = 3;
constexpr std::size_t kRunRoom = kMaxRunWords + 1;
// The longest line, every cell wide and a run of its own, fits one block, so an offset in a
// block fits the 16 bits of a line record.
static_assert(History::kMaxLineCells * (1 + kMaxRunWords) <= kMaxBlockWords);

// Writes the run's words at w and returns how many it used. Each optional word is written
// anyway and kept by moving on only when it is needed: a coloured line's runs change colour
// kinds every few cells, which branches would mispredict.
std::size_t PutRun(std::uint32_t* w, int start, const Attr& a) {
  ColourKind f = KindOf(a.fg);
  ColourKind b = KindOf(a.bg);
  bool fgPalette = f == kPaletteColour;
  bool bgPalette = b == kPaletteColour;
  std::size_t used = 0;
  w[used++] = static_cast<std::uint32_t>(start) | (static_cast<std::uint32_t>(a.fl) << 14) |
              (static_cast<std::uint32_t>(f) << 24) | (static_cast<std::uint32_t>(b) << 26);
  w[used] = (fgPalette ? a.fg - 1 : 0) | ((bgPalette ? a.bg - 1 : 0) << 8);
  used += fgPalette || bgPalette;
  w[used] = a.fg;
  used += f == kDirectKind;
  w[used] = a.bg;
  used += b == kDirectKind;
  return used;
}

const std::uint32_t* GetRun(const std::uint32_t* w, int& start, Attr& a) {
  std::uint32_t head = *w++;
  start = static_cast<int>(head & 0x3FFF);
  a.fl = static_cast<std::uint16_t>((head >> 14) & 0x3FF);
  auto f = static_cast<ColourKind>((head >> 24) & 3);
  auto b = static_cast<ColourKind>((head >> 26) & 3);
  a.fg = a.bg = 0;
  if (f == kPaletteColour || b == kPaletteColour) {
    std::uint32_t pal = *w++;
    if (f == kPaletteColour) a.fg = (pal & 0xFF) + 1;
    if (b == kPaletteColour) a.bg = ((pal >> 8) & 0xFF) + 1;
  }
  if (f == kDirectKind) a.fg = *w++;
  if (b == kDirectKind) a.bg = *w++;
  return w;
}

// The cells' characters and widths as one word each.
void PutWideText(const Cell* cells, int n, std::uint32_t* w) {
  for (int i = 0; i < n; ++i) {
    w[i] = cells[i].r | (static_cast<std::uint32_t>(cells[i].w) << kWidthShift);
  }
}

// A cell's words (CellToWords): hi << 8 drops the padding, hi << 16 keeps only the rendition.
constexpr std::uint64_t kNarrowWidth = std::uint64_t{1} << 48;

}  // namespace

void History::Push(const Cell* cells, int n, bool wrapped) {
  while (n > 0 && cells[n - 1].IsDefaultBlank()) --n;
  // One pass over the cells finds the rendition changes and whether every cell is narrow
  // ASCII, and keeps the characters as bytes in case they are; the text is then written into
  // the block in the encoding that chose. While the cells are narrow ASCII in the default
  // rendition the loop branches on it, which costs nothing; from the first other cell on it
  // has no branch on the cells, as a coloured line changes rendition every few cells, which a
  // branch would mispredict.
  // The scratch only grows: resizing it down and up again would clear it every time.
  if (runStarts_.size() < static_cast<std::size_t>(n)) {
    runStarts_.resize(static_cast<std::size_t>(n));
    textScratch_.resize(static_cast<std::size_t>(n));
  }
  std::uint16_t* starts = runStarts_.data();
  unsigned char* text = textScratch_.data();
  std::size_t runs = 0;
  // Narrow ASCII in the default rendition, four cells a test: a plain line is that throughout.
  auto plain = [&](int at) {
    std::uint64_t lo, hi;
    CellToWords(cells[at], lo, hi);
    text[at] = static_cast<unsigned char>(lo);
    return (lo >> 7) | ((hi ^ kNarrowWidth) << 8);
  };
  int i = 0;
  while (i + 4 <= n && (plain(i) | plain(i + 1) | plain(i + 2) | plain(i + 3)) == 0) i += 4;
  while (i < n && plain(i) == 0) ++i;
  // Every character is below 0x80 when the characters OR-ed hold no higher bit, and every
  // width (0, 1 or 2) is 1 when the AND of the widths is 1.
  std::uint64_t charBits = 0;
  std::uint64_t widthAnd = kNarrowWidth;
  // Other text in the default rendition, such as wide characters, starts no runs either. The
  // cell that ended the plain stretch is not narrow ASCII, so if it is in the default rendition
  // the line is not narrow, and these cells need neither the tests nor their bytes kept.
  const int otherFrom = i;
  for (; i < n; ++i) {
    std::uint64_t lo, hi;
    CellToWords(cells[i], lo, hi);
    if (((lo >> 32) | (hi << 16)) != 0) break;
  }
  const bool otherText = i > otherFrom;
  std::uint64_t prevLo = 0;
  std::uint64_t prevRendition = 0;
  for (; i < n; ++i) {
    std::uint64_t lo, hi;
    CellToWords(cells[i], lo, hi);
    charBits |= lo;
    widthAnd &= hi;
    text[i] = static_cast<unsigned char>(lo);
    std::uint64_t rendition = hi << 16;
    starts[runs] = static_cast<std::uint16_t>(i);
    runs += (((lo ^ prevLo) >> 32) | (rendition ^ prevRendition)) != 0;
    prevLo = lo;
    prevRendition = rendition;
  }
  bool narrow = !otherText && (charBits & 0xFFFF'FF80) == 0 && ((widthAnd >> 48) & 0xFF) == 1;
  if (runScratch_.size() < runs * kMaxRunWords + kRunRoom) {
    runScratch_.resize(runs * kMaxRunWords + kRunRoom);
  }
  std::size_t runWords = 0;
  for (std::size_t k = 0; k < runs; ++k) {
    runWords += PutRun(runScratch_.data() + runWords, starts[k], cells[starts[k]].attr());
  }
  // Cells before the first run are in the default rendition.
  Line line;
  line.cells = static_cast<std::uint16_t>(n);
  line.runs =
      static_cast<std::uint16_t>(runs | (wrapped ? kWrappedLine : 0) | (narrow ? kNarrowLine : 0));
  std::size_t cellWords =
      narrow ? (static_cast<std::size_t>(n) + 3) / 4 : static_cast<std::size_t>(n);
  if (cellWords + runWords > 0) {
    std::uint32_t* w = Allocate(cellWords + runWords);
    line.offset = static_cast<std::uint16_t>(blocks_.back().used - cellWords - runWords);
    if (narrow) {
      // The last word's bytes past the text are zero, so equal lines pack to equal words.
      w[cellWords - 1] = 0;
      std::memcpy(w, text, static_cast<std::size_t>(n));
    } else {
      PutWideText(cells, n, w);
    }
    if (runWords > 0) {
      std::memcpy(w + cellWords, runScratch_.data(), runWords * sizeof(std::uint32_t));
    }
  }
  lines_.push_back(line);
  ++pushed_;
}

void History::KeepNewest(std::size_t keep) {
  if (lines_.size() <= keep) return;
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - keep));
  std::uint64_t oldest = pushed_ - keep;
  // The newest block holds the newest line, so at least one block always stays.
  while (blocks_.size() > 1 && blocks_.front().lastLine < oldest) {
    Block& front = blocks_.front();
    if (cacheValid_ && cacheSeq_ == front.seq) cacheValid_ = false;
    // A trimmed full-size block is kept for the next one, so a steady stream of output
    // reuses warm memory rather than mapping and faulting in a fresh block each time.
    if (front.words && front.capacity == kMaxBlockWords) spare_ = std::move(front.words);
    blocks_.pop_front();
    if (raw_ > 0) --raw_;
  }
}

void History::Clear() {
  lines_.clear();
  blocks_.clear();
  raw_ = 0;
  spare_.reset();
  cache_.reset();
  cacheWords_ = 0;
  cacheValid_ = false;
}

void History::Compact() {
  // Output has paused: the spare block would only sit there.
  spare_.reset();
  // The newest block is still being filled.
  for (; raw_ + 1 < blocks_.size(); ++raw_) {
    Block& b = blocks_[raw_];
    int rawBytes = static_cast<int>(b.used * sizeof(std::uint32_t));
    auto out = std::make_unique_for_overwrite<char[]>(
        static_cast<std::size_t>(LZ4_compressBound(rawBytes)));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(b.words.get()), out.get(), rawBytes,
                                 LZ4_compressBound(rawBytes));
    if (n <= 0 || n >= rawBytes) continue;  // not worth it: stays as it is
    b.packed = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(n));
    std::memcpy(b.packed.get(), out.get(), static_cast<std::size_t>(n));
    b.packedSize = static_cast<std::size_t>(n);
    b.words.reset();
  }
}

const std::uint32_t* History::Words(std::size_t i) const {
  // The line's block is the first whose newest line is not older: blocks take lines in order.
  std::uint64_t number = pushed_ - lines_.size() + i;
  const Block& b = *std::partition_point(blocks_.begin(), blocks_.end(),
                                         [number](const Block& k) { return k.lastLine < number; });
  const Line& line = lines_[i];
  if (b.words) return b.words.get() + line.offset;
  if (!cacheValid_ || cacheSeq_ != b.seq) {
    if (cacheWords_ < b.used) {
      cache_ = std::make_unique_for_overwrite<std::uint32_t[]>(b.used);
      cacheWords_ = b.used;
    }
    int want = static_cast<int>(b.used * sizeof(std::uint32_t));
    int got = LZ4_decompress_safe(b.packed.get(), reinterpret_cast<char*>(cache_.get()),
                                  static_cast<int>(b.packedSize), want);
    if (got != want) std::abort();  // only this class wrote the block
    cacheSeq_ = b.seq;
    cacheValid_ = true;
  }
  return cache_.get() + line.offset;
}

void History::Read(std::size_t i, std::vector<Cell>& out) const {
  const Line& line = lines_[i];
  int n = line.cells;
  out.resize(static_cast<std::size_t>(n));
  if (n == 0) return;
  const std::uint32_t* w = Words(i);
  const auto* bytes = reinterpret_cast<const unsigned char*>(w);
  bool narrow = line.Narrow();
  const std::uint32_t* run =
      w + (narrow ? (static_cast<std::size_t>(n) + 3) / 4 : static_cast<std::size_t>(n));
  int remaining = line.Runs();
  int next = n;
  Attr nextAttr;
  if (remaining > 0) {
    run = GetRun(run, next, nextAttr);
    --remaining;
  }
  Attr cur;
  for (int x = 0; x < n; ++x) {
    if (x == next) {
      cur = nextAttr;
      next = n;
      if (remaining > 0) {
        run = GetRun(run, next, nextAttr);
        --remaining;
      }
    }
    if (narrow) {
      out[static_cast<std::size_t>(x)] = MakeCell(bytes[x], 1, cur);
    } else {
      out[static_cast<std::size_t>(x)] =
          MakeCell(w[x] & kCharMask, static_cast<std::uint8_t>(w[x] >> kWidthShift), cur);
    }
  }
}

std::size_t History::StoredCells() const {
  std::size_t n = 0;
  for (const Line& l : lines_) n += l.cells;
  return n;
}

std::size_t History::Bytes() const {
  std::size_t n = lines_.size() * sizeof(Line);
  for (const Block& b : blocks_) n += b.words ? b.capacity * sizeof(std::uint32_t) : b.packedSize;
  if (spare_) n += kMaxBlockWords * sizeof(std::uint32_t);
  return n + cacheWords_ * sizeof(std::uint32_t);
}

}  // namespace halvorn::term
