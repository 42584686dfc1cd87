#include "term/model.h"

#include <algorithm>

#include "base/utf8.h"
#include "term/term.h"
#include "term/width.h"

namespace halvorn::term {

namespace {

// DEC Special Graphics for 0x60..0x7E.
constexpr char32_t kDecGraphics[31] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

int ClampSize(int v) { return std::clamp(v, 1, kMaxSize); }

}  // namespace

Model::Model(int c, int r, int hm)
    : cols(ClampSize(c)), rows(ClampSize(r)), histMax(hm), widths(WidthTable()) {
  Reset();
}

void Model::Reset() {
  lines.Reset(rows);
  alt = false;
  mainLines.Reset(0);
  cx = cy = 0;
  wrapNext = false;
  pen = Attr{};
  saved = SavedCursor{};
  altCursor = SavedCursor{};
  top = 0;
  bot = rows - 1;
  insert = origin = lnm = cursorKeys = keypad = bracketed = focus = false;
  autowrap = cursorVisible = true;
  mouse.clear();
  charsets[0] = charsets[1] = 'B';
  gl = 0;
  ResetTabs();
}

void Model::ResetTabs() {
  tabs.assign(static_cast<std::size_t>(cols), false);
  for (int x = 8; x < cols; x += 8) tabs[static_cast<std::size_t>(x)] = true;
}

void Model::AppendCellText(std::string& out, const Cell& c) const {
  if (c.r == 0) {
    out += ' ';
  } else if (c.r < kClusterBase) {
    base::AppendRune(out, c.r);
  } else {
    std::size_t idx = c.r - kClusterBase;
    if (idx < combs.size()) {
      out += combs[idx];
    } else {
      out += ' ';
    }
  }
}

// ---- printing

namespace {

// Erases the halves of wide characters that a write over columns from..to-1 would split.
void BreakPairs(Row& row, int from, int to, const Cell& erased) {
  if (from > 0 && from < row.Length() && row.cells[static_cast<std::size_t>(from)].w == 0) {
    row.cells[static_cast<std::size_t>(from - 1)] = erased;
  }
  if (to < row.Length() && row.cells[static_cast<std::size_t>(to)].w == 0) {
    row.cells[static_cast<std::size_t>(to)] = erased;
  }
}

}  // namespace

// Writes n characters of width w (1 or 2) at the cursor, row by row, with the result of
// printing them one at a time.
template <class CharAt>
static void PutRun(Model& m, CharAt at, std::size_t n, int w) {
  std::size_t i = 0;
  while (i < n) {
    if (m.wrapNext) {
      if (m.autowrap) {
        m.lines[m.cy].wrapped = true;
        m.LineFeed();
        m.cx = 0;
      }
      m.wrapNext = false;
    }
    if (w == 2 && m.cx == m.cols - 1) {
      if (m.cols < 2 || !m.autowrap) return;
      m.ClearCells(m.cy, m.cx, m.cx + 1);
      m.lines[m.cy].wrapped = true;
      m.LineFeed();
      m.cx = 0;
    }
    std::size_t fit = static_cast<std::size_t>((m.cols - m.cx) / w);
    std::size_t k = std::min(n - i, fit);
    bool overflow = !m.autowrap && n - i > k;
    if (m.insert) m.InsertChars(static_cast<int>(k) * w);
    Row& row = m.lines[m.cy];
    int end = m.cx + static_cast<int>(k) * w;
    BreakPairs(row, m.cx, end, m.Erased());
    if (w == 1 && !overflow && m.cx == row.Length()) {
      // Appending to what the row stores: the cells go straight in, without first being
      // made blank.
      row.AppendNarrow([&](std::size_t j) { return at(i + j); }, k, m.pen);
      m.lastChar = at(i + k - 1);
      if (end < m.cols) {
        m.cx = end;
      } else {
        m.cx = m.cols - 1;
        m.wrapNext = true;
      }
      i += k;
      continue;
    }
    Cell* p = row.Extend(end);
    if (w == 1) {
      // Without auto-wrap the characters that do not fit all land in the last column.
      std::size_t last = overflow ? k - 1 : k;
      for (std::size_t j = 0; j < last; ++j) {
        p[m.cx + static_cast<int>(j)] = MakeCell(at(i + j), 1, m.pen);
      }
      if (overflow) {
        p[m.cols - 1] = MakeCell(at(n - 1), 1, m.pen);
        m.lastChar = at(n - 1);
        m.cx = m.cols - 1;
        m.wrapNext = true;
        return;
      }
    } else {
      for (std::size_t j = 0; j < k; ++j) {
        int x = m.cx + 2 * static_cast<int>(j);
        p[x] = MakeCell(at(i + j), 2, m.pen);
        p[x + 1] = MakeCell(0, 0, m.pen);
      }
    }
    m.lastChar = at(i + k - 1);
    if (end < m.cols) {
      m.cx = end;
    } else {
      m.cx = m.cols - 1;
      m.wrapNext = true;
    }
    i += k;
    // Wide characters that meet the last column without auto-wrap are dropped.
    if (overflow) return;
  }
}

int Model::Width(char32_t r) const { return r < kWidthTableSize ? widths[r] : RuneWidth(r); }

void Model::Print(char32_t r) {
  if (charsets[gl] == '0' && r >= 0x60 && r <= 0x7E) r = kDecGraphics[r - 0x60];
  int w = Width(r);
  if (w == 0) {
    Combine(r);
    return;
  }
  // The common case: the character fits before the last column, nothing is pending.
  if (!wrapNext && !insert && cx + w < cols) {
    Row& row = lines[cy];
    Cell c = MakeCell(r, static_cast<std::uint8_t>(w), pen);
    if (cx == row.Length()) {
      row.cells.push_back(c);
      if (w == 2) row.cells.push_back(MakeCell(0, 0, pen));
    } else {
      BreakPairs(row, cx, cx + w, Erased());
      Cell* p = row.Extend(cx + w);
      p[cx] = c;
      if (w == 2) p[cx + 1] = MakeCell(0, 0, pen);
    }
    lastChar = r;
    cx += w;
    return;
  }
  PutRun(
      *this, [r](std::size_t) { return r; }, 1, w);
}

void Model::PrintRun(std::u32string_view run) {
  const char32_t* p = run.data();
  const char32_t* end = p + run.size();
  while (p < end) {
    if (wrapNext || insert || charsets[gl] == '0') {
      Print(*p++);
      continue;
    }
    // Print's common case for a stretch of characters on one row: each lands before the last
    // column with nothing pending, so the row and the modes are looked up once.
    Row& row = lines[cy];
    for (; p < end; ++p) {
      char32_t r = *p;
      int w = Width(r);
      if (w == 0) {
        Combine(r);
        continue;
      }
      if (cx + w >= cols) break;
      Cell c = MakeCell(r, static_cast<std::uint8_t>(w), pen);
      if (cx == row.Length()) {
        row.cells.push_back(c);
        if (w == 2) row.cells.push_back(MakeCell(0, 0, pen));
      } else {
        BreakPairs(row, cx, cx + w, Erased());
        Cell* cells = row.Extend(cx + w);
        cells[cx] = c;
        if (w == 2) cells[cx + 1] = MakeCell(0, 0, pen);
      }
      lastChar = r;
      cx += w;
    }
    // The character that meets the last column takes the general path.
    if (p < end) Print(*p++);
  }
}

void Model::PrintAscii(std::string_view run) {
  if (run.empty()) return;
  if (charsets[gl] == '0') {
    for (char c : run) Print(static_cast<unsigned char>(c));
    return;
  }
  // The common case: the run goes on the end of what the row stores and ends before the
  // last column, with nothing pending.
  Row& row = lines[cy];
  int n = static_cast<int>(run.size());
  if (!wrapNext && !insert && cx == row.Length() && cx + n < cols) {
    row.AppendNarrow(run, pen);
    lastChar = static_cast<unsigned char>(run.back());
    cx += n;
    return;
  }
  PutRun(
      *this, [run](std::size_t i) { return static_cast<char32_t>(run[i]); }, run.size(), 1);
}

void Model::Repeat(char32_t r, int n) {
  n = std::min(n, kMaxRepeat);
  if (n < 1) return;
  if (charsets[gl] == '0' && r >= 0x60 && r <= 0x7E) {
    // Each print maps the character anew; the mapped forms are outside 0x60..0x7E.
    r = kDecGraphics[r - 0x60];
  }
  // The last character printed has a width: combining marks never become it.
  int w = Width(r);
  if (w < 1) return;
  PutRun(
      *this, [r](std::size_t) { return r; }, static_cast<std::size_t>(n), w);
}

void Model::Combine(char32_t r) {
  int x = wrapNext ? cx : cx - 1;
  if (x < 0) return;
  Row& row = lines[cy];
  if (row.At(x).w == 0 && x > 0) --x;
  if (x >= row.Length() || row.cells[static_cast<std::size_t>(x)].r == 0) return;
  Cell& target = row.cells[static_cast<std::size_t>(x)];
  ClusterMemo& memo = clusterMemo_[((target.r * 2654435761u) ^ r) % kClusterMemo];
  if (memo.cluster != 0 && memo.from == target.r && memo.mark == r) {
    target.r = memo.cluster;
    return;
  }
  std::string text;
  AppendCellText(text, target);
  base::AppendRune(text, r);
  if (text.size() > kMaxClusterBytes) return;
  std::uint32_t idx;
  auto it = combIdx.find(text);
  if (it != combIdx.end()) {
    idx = it->second;
  } else {
    if (combs.size() >= kMaxClusters) return;
    idx = static_cast<std::uint32_t>(combs.size());
    combs.push_back(text);
    combIdx.emplace(std::move(text), idx);
  }
  memo = ClusterMemo{target.r, r, kClusterBase + idx};
  target.r = kClusterBase + idx;
}

// ---- cursor and scrolling

void Model::LineFeed() {
  wrapNext = false;
  if (cy == bot) {
    ScrollUp(top, bot, 1);
  } else if (cy < rows - 1) {
    ++cy;
  }
}

void Model::ReverseIndex() {
  wrapNext = false;
  if (cy == top) {
    ScrollDown(top, bot, 1);
  } else if (cy > 0) {
    --cy;
  }
}

void Model::Tab(int n) {
  wrapNext = false;
  for (; n > 0 && cx < cols - 1; --n) {
    do {
      ++cx;
    } while (cx < cols - 1 && !tabs[static_cast<std::size_t>(cx)]);
  }
  for (; n < 0 && cx > 0; ++n) {
    do {
      --cx;
    } while (cx > 0 && !tabs[static_cast<std::size_t>(cx)]);
  }
}

// A row is at most kMaxSize cells, so every row fits a scrollback line.
static_assert(kMaxSize <= History::kMaxLineCells);

void Model::PushHistory(const Row& row) {
  if (histMax < 1) return;
  history.Push(row.cells.data(), row.Length(), row.wrapped);
  std::size_t keep = static_cast<std::size_t>(histMax);
  if (history.Size() > keep + keep / 8 + 16) {
    history.KeepNewest(keep);
  } else if (history.Size() < keep) {
    // Below the limit nothing will be trimmed soon, so a block packs as soon as it is full
    // and the scrollback stays small while it grows; at the limit, a flood's blocks wait for
    // the owner's CompactHistory, as most are trimmed before it comes.
    history.Compact();
  }
}

void Model::ScrollUp(int t, int b, int n) {
  if (n < 1) return;
  n = std::min(n, b - t + 1);
  if (t == 0 && !alt) {
    for (int i = 0; i < n; ++i) PushHistory(lines[i]);
  }
  if (t == 0 && b == rows - 1) {
    lines.Rotate(n);
  } else {
    for (int i = t; i <= b - n; ++i) lines.Swap(i, i + n);
  }
  for (int i = b - n + 1; i <= b; ++i) ResetLine(lines[i]);
}

void Model::ScrollDown(int t, int b, int n) {
  if (n < 1) return;
  n = std::min(n, b - t + 1);
  for (int i = b; i >= t + n; --i) lines.Swap(i, i - n);
  for (int i = t; i < t + n; ++i) ResetLine(lines[i]);
}

void Model::InsertLines(int n) {
  if (cy < top || cy > bot) return;
  ScrollDown(cy, bot, n);
  cx = 0;
  wrapNext = false;
}

void Model::DeleteLines(int n) {
  if (cy < top || cy > bot) return;
  n = std::clamp(n, 1, bot - cy + 1);
  for (int i = cy; i <= bot - n; ++i) lines.Swap(i, i + n);
  for (int i = bot - n + 1; i <= bot; ++i) ResetLine(lines[i]);
  cx = 0;
  wrapNext = false;
}

void Model::InsertChars(int n) {
  wrapNext = false;
  if (cx >= cols || n < 1) return;
  n = std::min(n, cols - cx);
  Row& row = lines[cy];
  Cell erased = Erased();
  if (row.Length() <= cx && erased.IsDefaultBlank()) return;
  Cell* p = row.Extend(cols);
  std::move_backward(p + cx, p + cols - n, p + cols);
  std::fill(p + cx, p + cx + n, erased);
  if (p[cols - 1].w == 2) p[cols - 1] = erased;
  if (cx + n < cols && p[cx + n].w == 0) p[cx + n] = erased;
}

void Model::DeleteChars(int n) {
  wrapNext = false;
  if (cx >= cols || n < 1) return;
  Row& row = lines[cy];
  Cell erased = Erased();
  if (row.Length() <= cx && erased.IsDefaultBlank()) return;
  Cell* p = row.Extend(cols);
  if (cx > 0 && p[cx].w == 0) p[cx - 1] = erased;
  n = std::min(n, cols - cx);
  std::move(p + cx + n, p + cols, p + cx);
  std::fill(p + cols - n, p + cols, erased);
  if (p[cx].w == 0) p[cx] = erased;
}

void Model::ClearCells(int row, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, cols);
  if (from >= to) return;
  Row& r = lines[row];
  Cell erased = Erased();
  if (from > 0 && r.At(from).w == 0) --from;
  if (to < r.Length() && r.cells[static_cast<std::size_t>(to)].w == 0) {
    r.cells[static_cast<std::size_t>(to)] = erased;
  }
  r.Fill(from, to, erased);
}

void Model::EraseLine(int mode) {
  switch (mode) {
    case 0:
      ClearCells(cy, cx, cols);
      lines[cy].wrapped = false;
      break;
    case 1:
      ClearCells(cy, 0, cx + 1);
      break;
    case 2:
      ClearCells(cy, 0, cols);
      lines[cy].wrapped = false;
      break;
    default:
      break;
  }
}

bool Model::LineBlank(const Row& row) const {
  for (const Cell& c : row.cells) {
    if (c.r != 0 || c.bg != 0) return false;
  }
  return true;
}

void Model::EraseDisplay(int mode) {
  switch (mode) {
    case 0:
      EraseLine(0);
      for (int y = cy + 1; y < rows; ++y) ResetLine(lines[y]);
      break;
    case 1:
      for (int y = 0; y < cy; ++y) ResetLine(lines[y]);
      ClearCells(cy, 0, cx + 1);
      break;
    case 2:
      if (!alt) {
        int last = rows - 1;
        while (last >= 0 && LineBlank(lines[last])) --last;
        for (int y = 0; y <= last; ++y) PushHistory(lines[y]);
      }
      for (int y = 0; y < rows; ++y) ResetLine(lines[y]);
      break;
    case 3:
      history.Clear();
      break;
    default:
      break;
  }
}

void Model::ClampCursor() {
  wrapNext = false;
  cx = std::clamp(cx, 0, cols - 1);
  cy = std::clamp(cy, 0, rows - 1);
}

// ---- alternate screen and saved cursors

void Model::SaveCursor(SavedCursor& s) const {
  s.x = cx;
  s.y = cy;
  s.pen = pen;
  s.origin = origin;
  s.charsets[0] = charsets[0];
  s.charsets[1] = charsets[1];
  s.gl = gl;
  s.wrapNext = wrapNext;
  s.set = true;
}

void Model::RestoreCursor(const SavedCursor& s) {
  if (!s.set) {
    cx = cy = 0;
    wrapNext = false;
    origin = false;
    pen = Attr{};
    return;
  }
  pen = s.pen;
  origin = s.origin;
  charsets[0] = s.charsets[0];
  charsets[1] = s.charsets[1];
  gl = s.gl;
  wrapNext = s.wrapNext;
  cx = std::clamp(s.x, 0, cols - 1);
  cy = std::clamp(s.y, 0, rows - 1);
}

void Model::SetAlt(bool on, int mode) {
  if (on && !alt) {
    if (mode == 1049) SaveCursor(altCursor);
    mainLines = std::move(lines);
    lines = Lines{};
    lines.Reset(rows);
    alt = true;
  } else if (!on && alt) {
    lines = std::move(mainLines);
    mainLines = Lines{};
    alt = false;
    FitLines(lines);
    if (mode == 1049) RestoreCursor(altCursor);
  } else if (on && alt && (mode == 1047 || mode == 1049)) {
    lines.Reset(rows);
  }
}

// ---- size

void Model::FitLines(Lines& ls) {
  if (ls.Size() > rows) ls.DropBottom(ls.Size() - rows);
  while (ls.Size() < rows) ls.PushBottom();
  for (int y = 0; y < rows; ++y) ls[y].FitTo(cols);
}

void Model::Resize(int c, int r) {
  c = ClampSize(c);
  r = ClampSize(r);
  if (c == cols && r == rows) return;
  cols = c;
  if (r < rows) {
    int k = rows - r;
    while (k > 0 && lines.Size() - 1 > cy && LineBlank(lines[lines.Size() - 1])) {
      lines.DropBottom(1);
      --k;
    }
    if (k > 0) {
      if (!alt) {
        for (int i = 0; i < k; ++i) PushHistory(lines[i]);
      }
      lines.DropTop(k);
      cy -= k;
    }
  }
  rows = r;
  FitLines(lines);
  if (alt) FitLines(mainLines);
  top = 0;
  bot = rows - 1;
  ClampCursor();
  ResetTabs();
}

void Model::ScreenAlignment() {
  Cell e = MakeCell('E', 1, Attr{});
  for (int y = 0; y < rows; ++y) lines[y].cells.assign(static_cast<std::size_t>(cols), e);
}

// ---- modes

bool Model::MouseMode(int mode) const {
  return std::binary_search(mouse.begin(), mouse.end(), mode);
}

namespace {

bool IsMouseMode(int mode) {
  switch (mode) {
    case 9:
    case 1000:
    case 1002:
    case 1003:
    case 1005:
    case 1006:
    case 1015:
    case 1016:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Model::SetDecMode(int mode, bool on) {
  if (IsMouseMode(mode)) {
    auto it = std::lower_bound(mouse.begin(), mouse.end(), mode);
    bool present = it != mouse.end() && *it == mode;
    if (on && !present) mouse.insert(it, mode);
    if (!on && present) mouse.erase(it);
    return;
  }
  switch (mode) {
    case 1:
      cursorKeys = on;
      break;
    case 6:
      origin = on;
      cx = 0;
      cy = on ? top : 0;
      ClampCursor();
      break;
    case 7:
      autowrap = on;
      break;
    case 25:
      cursorVisible = on;
      break;
    case 47:
    case 1047:
    case 1049:
      SetAlt(on, mode);
      break;
    case 1004:
      focus = on;
      break;
    case 1048:
      if (on) {
        SaveCursor(saved);
      } else {
        RestoreCursor(saved);
      }
      break;
    case 2004:
      bracketed = on;
      break;
    default:
      break;
  }
}

int Model::DecModeState(int mode) const {
  auto state = [](bool v) { return v ? 1 : 2; };
  if (IsMouseMode(mode)) return state(MouseMode(mode));
  switch (mode) {
    case 1:
      return state(cursorKeys);
    case 6:
      return state(origin);
    case 7:
      return state(autowrap);
    case 25:
      return state(cursorVisible);
    case 1004:
      return state(focus);
    case 2004:
      return state(bracketed);
    case 47:
    case 1047:
    case 1049:
      return state(alt);
    default:
      return 0;
  }
}

}  // namespace halvorn::term
