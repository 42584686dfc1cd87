#include <algorithm>
#include <string>

#include "term/render.h"
#include "term/sgr.h"

namespace halvorn::term {

namespace {

// Default rendition, cursor hidden, origin mode off, auto-wrap on, insert off, full scroll
// region, ASCII in G0 and G1, G0 invoked, cursor home, screen cleared.
constexpr std::string_view kPrefix =
    "\x1b[0m\x1b[?25l\x1b[?6l\x1b[?7h\x1b[4l\x1b[r\x1b(B\x1b)B\x0f\x1b[H\x1b[2J";

void AppendCursor(std::string& out, int row, int col) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(col);
  out += 'H';
}

void SetState(std::string& out, Attr& state, const Attr& to) {
  if (to == state) return;
  AppendSgrTransition(out, state, to);
  state = to;
}

void PaintLines(const Model& m, std::string& out, const Lines& lines, Attr& state) {
  for (int y = 0; y < lines.Size(); ++y) {
    const Row& row = lines[y];
    int n = row.Length();
    while (n > 0 && row.cells[static_cast<std::size_t>(n - 1)].IsDefaultBlank()) --n;
    if (n == 0) continue;
    AppendCursor(out, y + 1, 1);
    for (int x = 0; x < n; ++x) {
      const Cell& c = row.cells[static_cast<std::size_t>(x)];
      if (c.w == 0) continue;
      SetState(out, state, c.attr());
      m.AppendCellText(out, c);
    }
  }
}

// Leaves the terminal's cursor at column x of row y with a wrap pending, as printing there left
// it in the model: the cell (or the wide character ending there) is printed again. row is the
// 1-based row as the cursor-position sequence addresses it.
void RepaintPendingWrap(const Model& m, std::string& out, const Lines& lines, int x, int y, int row,
                        char g0, char g1, int gl, Attr& state) {
  const Row& r = lines[y];
  if (x > 0 && r.At(x).w == 0) --x;
  const Cell& c = r.At(x);
  AppendCursor(out, row, x + 1);
  SetState(out, state, c.attr());
  char invoked = gl == 0 ? g0 : g1;
  bool mapped = invoked == '0' && c.r >= 0x60 && c.r <= 0x7E;
  // The graphics set would turn the character into a line-drawing one: print it as ASCII.
  if (mapped) out += gl == 0 ? "\x1b(B" : "\x1b)B";
  m.AppendCellText(out, c);
  if (mapped) {
    out += gl == 0 ? "\x1b(" : "\x1b)";
    out += invoked;
  }
}

void AppendCharsets(std::string& out, const char charsets[2], int gl) {
  if (charsets[0] != 'B') {
    out += "\x1b(";
    out += charsets[0];
  }
  if (charsets[1] != 'B') {
    out += "\x1b)";
    out += charsets[1];
  }
  if (gl == 1) out += '\x0e';
}

// Puts the terminal's cursor into the state the model saved when it entered the alternate
// screen, so that the terminal saves the same state with its own switch.
void AltCursorState(const Model& m, std::string& out, Attr& state) {
  const SavedCursor& s = m.altCursor;
  if (s.origin) out += "\x1b[?6h";
  if (s.wrapNext) {
    // A resize since the switch may have left the saved position outside the screen; the
    // restore clamps it the same way.
    int x = std::min(s.x, m.cols - 1);
    int y = std::min(s.y, m.rows - 1);
    RepaintPendingWrap(m, out, m.mainLines, x, y, y + 1, 'B', 'B', 0, state);
  } else {
    AppendCursor(out, s.y + 1, s.x + 1);
  }
  SetState(out, state, s.pen);
  AppendCharsets(out, s.charsets, s.gl);
}

}  // namespace

std::string RepaintBytes(const Model& m) {
  std::string out(kPrefix);
  Attr state;
  if (m.alt) {
    PaintLines(m, out, m.mainLines, state);
    out += "\x1b[0m";
    state = Attr{};
    AltCursorState(m, out, state);
    out += "\x1b[?1049h\x1b[H\x1b[2J";
    const SavedCursor& s = m.altCursor;
    if (s.origin) out += "\x1b[?6l";
    if (s.charsets[0] != 'B' || s.charsets[1] != 'B' || s.gl != 0) out += "\x1b(B\x1b)B\x0f";
  }
  PaintLines(m, out, m.lines, state);
  out += "\x1b[0m";
  state = Attr{};

  if (!m.autowrap) out += "\x1b[?7l";
  if (m.insert) out += "\x1b[4h";
  if (m.cursorKeys) out += "\x1b[?1h";
  if (m.keypad) out += "\x1b=";
  if (m.bracketed) out += "\x1b[?2004h";
  if (m.focus) out += "\x1b[?1004h";
  for (int mode : m.mouse) {
    out += "\x1b[?";
    out += std::to_string(mode);
    out += 'h';
  }
  if (m.top != 0 || m.bot != m.rows - 1) {
    out += "\x1b[";
    out += std::to_string(m.top + 1);
    out += ';';
    out += std::to_string(m.bot + 1);
    out += 'r';
  }
  if (m.origin) out += "\x1b[?6h";
  AppendCharsets(out, m.charsets, m.gl);

  int row = m.origin ? m.cy - m.top + 1 : m.cy + 1;
  if (m.wrapNext) {
    RepaintPendingWrap(m, out, m.lines, m.cx, m.cy, row, m.charsets[0], m.charsets[1], m.gl, state);
  } else {
    AppendCursor(out, row, m.cx + 1);
  }
  SetState(out, state, m.pen);
  if (m.cursorVisible) out += "\x1b[?25h";
  return out;
}

}  // namespace halvorn::term
