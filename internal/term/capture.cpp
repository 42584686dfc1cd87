#include <algorithm>

#include "term/render.h"
#include "term/sgr.h"

namespace halvorn::term {

namespace {

// Appends one line. cells are the stored cells; a screen row stands for cols cells (the rest
// default blanks), a scrollback line for its stored cells only.
void LineString(const Model& m, std::string& out, const Cell* cells, int stored, int length,
                bool join, bool escapes, Attr& state) {
  std::size_t start = out.size();
  int n = stored;
  if (join) {
    while (n > 0 && cells[n - 1].r == 0 && cells[n - 1].w != 0) --n;
  }
  for (int x = 0; x < n;) {
    const Cell& c = cells[x];
    if (c.w == 0) {
      ++x;
      continue;
    }
    if (escapes) {
      Attr a = c.attr();
      if (!(a == state)) {
        AppendSgrTransition(out, state, a);
        state = a;
      }
    }
    if (c.r >= 0x80) {
      m.AppendCellText(out, c);
      ++x;
      continue;
    }
    // A run of ASCII cells in one rendition, the bulk of any log, is written in place: a call
    // per cell (std::string's appends are not inlined) was most of a capture's time.
    int end = x + 1;
    while (end < n && cells[end].w != 0 && cells[end].r < 0x80 &&
           (!escapes || cells[end].attr() == state))
      ++end;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(end - x));
    char* p = out.data() + at;
    for (; x < end; ++x) *p++ = cells[x].r == 0 ? ' ' : static_cast<char>(cells[x].r);
  }
  if (join) return;
  // The unstored rest of a screen row is default blanks: at most a return to the default
  // rendition survives the trimming of trailing spaces.
  if (escapes && length > stored && !state.IsDefault()) {
    AppendSgrTransition(out, state, Attr{});
    state = Attr{};
  }
  std::size_t end = out.size();
  while (end > start && out[end - 1] == ' ') --end;
  out.resize(end);
}

}  // namespace

std::string CaptureText(const Model& m, const CaptureOptions& opts) {
  std::int64_t h = m.histMax < 1 ? 0
                                 : static_cast<std::int64_t>(std::min<std::size_t>(
                                       m.history.Size(), static_cast<std::size_t>(m.histMax)));
  std::int64_t rows = m.rows;
  std::int64_t last = h + rows - 1;
  // Line numbers from outside are clamped before they take part in any sum.
  auto number = [&](std::int64_t v) {
    v = std::clamp<std::int64_t>(v, -h - 1, rows);
    return v < 0 && -v > h ? 0 : v + h;
  };
  std::int64_t first = h;
  if (opts.StartHistory) {
    first = 0;
  } else if (opts.Start) {
    first = std::min(number(*opts.Start), last);
  }
  if (!opts.EndVisible && opts.End) last = std::min(last, number(*opts.End));
  std::int64_t from = std::min(first, last);
  std::int64_t to = std::max(first, last);

  std::string out;
  Attr state;
  std::vector<Cell> buf;
  std::size_t histBase = m.history.Size() - static_cast<std::size_t>(h);
  for (std::int64_t i = from; i <= to; ++i) {
    bool wrapped;
    if (i < h) {
      std::size_t idx = histBase + static_cast<std::size_t>(i);
      m.history.Read(idx, buf);
      wrapped = m.history.Wrapped(idx);
      int n = static_cast<int>(buf.size());
      LineString(m, out, buf.data(), n, n, opts.Join, opts.Escapes, state);
    } else {
      const Row& row = m.lines[static_cast<int>(i - h)];
      wrapped = row.wrapped;
      LineString(m, out, row.cells.data(), row.Length(), m.cols, opts.Join, opts.Escapes, state);
    }
    if (!(opts.Join && wrapped)) out += '\n';
  }
  return out;
}

std::string ScreenText(const Model& m) {
  std::string out;
  Attr state;
  for (int y = 0; y < m.rows; ++y) {
    if (y > 0) out += '\n';
    const Row& row = m.lines[y];
    LineString(m, out, row.cells.data(), row.Length(), m.cols, false, false, state);
  }
  return out;
}

}  // namespace halvorn::term
