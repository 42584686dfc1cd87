// Cells and renditions of the screen model.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvorn::term {

// Rendition flags.
enum : std::uint16_t {
  kBold = 0x0001,
  kDim = 0x0002,
  kItalic = 0x0004,
  kUnderline = 0x0008,
  kBlink = 0x0010,
  kInverse = 0x0020,
  kHidden = 0x0040,
  kStrike = 0x0080,
  kDoubleUnderline = 0x0100,
  kOverline = 0x0200,
};

// Colours: 0 is the terminal's default, 1..256 palette entry v-1, kDirectColor + 0xRRGGBB.
inline constexpr std::uint32_t kDirectColor = 0x1000000;

inline constexpr std::uint32_t DirectColor(int r, int g, int b) {
  return kDirectColor + (static_cast<std::uint32_t>(r) << 16) +
         (static_cast<std::uint32_t>(g) << 8) + static_cast<std::uint32_t>(b);
}

struct Attr {
  std::uint32_t fg = 0;
  std::uint32_t bg = 0;
  std::uint16_t fl = 0;

  bool IsDefault() const { return fg == 0 && bg == 0 && fl == 0; }
  friend bool operator==(const Attr&, const Attr&) = default;
};

// Characters from kClusterBase up name entries of the cluster table.
inline constexpr char32_t kClusterBase = 0x110000;

// One character position. w is 1 for a normal cell, 2 for the first half of a wide character
// and 0 for its second half (which has r 0). r 0 is an empty position.
struct Cell {
  std::uint32_t r = 0;
  std::uint32_t fg = 0;
  std::uint32_t bg = 0;
  std::uint16_t fl = 0;
  std::uint8_t w = 1;

  Attr attr() const { return {fg, bg, fl}; }
  void SetAttr(const Attr& a) {
    fg = a.fg;
    bg = a.bg;
    fl = a.fl;
  }
  bool IsDefaultBlank() const { return r == 0 && w == 1 && fg == 0 && bg == 0 && fl == 0; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

// On a little-endian machine a cell's bytes are r, fg, bg, fl, w and one byte of padding, so
// the hot paths read and write a cell as two words: lo = r | fg << 32 and
// hi = bg | fl << 32 | w << 48 (the padding, the top byte of hi, reads as anything).
inline constexpr bool kCellWords =
    std::endian::native == std::endian::little && sizeof(Cell) == 16 && offsetof(Cell, fg) == 4 &&
    offsetof(Cell, bg) == 8 && offsetof(Cell, fl) == 12 && offsetof(Cell, w) == 14;

inline void CellToWords(const Cell& c, std::uint64_t& lo, std::uint64_t& hi) {
  if constexpr (kCellWords) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&c);
    std::memcpy(&lo, bytes, 8);
    std::memcpy(&hi, bytes + 8, 8);
  } else {
    lo = c.r | (std::uint64_t{c.fg} << 32);
    hi = c.bg | (std::uint64_t{c.fl} << 32) | (std::uint64_t{c.w} << 48);
  }
}

inline Cell CellFromWords(std::uint64_t lo, std::uint64_t hi) {
  Cell c;
  if constexpr (kCellWords) {
    auto* bytes = reinterpret_cast<unsigned char*>(&c);
    std::memcpy(bytes, &lo, 8);
    std::memcpy(bytes + 8, &hi, 8);
  } else {
    c = Cell{static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(lo >> 32),
             static_cast<std::uint32_t>(hi), static_cast<std::uint16_t>(hi >> 32),
             static_cast<std::uint8_t>(hi >> 48)};
  }
  return c;
}

inline Cell MakeCell(std::uint32_t r, std::uint8_t w, const Attr& a) {
  return Cell{r, a.fg, a.bg, a.fl, w};
}

// An erased cell: empty, width 1, only the background of the pen.
inline Cell ErasedCell(const Attr& pen) { return Cell{0, 0, pen.bg, 0, 1}; }

}  // namespace halvorn::term
