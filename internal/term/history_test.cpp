#include <gtest/gtest.h>

#include <string>

#include "term/term.h"
#include "term/test_util.h"

namespace halvorn::term {
namespace {

using testing_util::Fed;
using testing_util::Picture;

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\r\n";
  return s;
}

std::string HistoryLine(const Model& m, std::size_t i) {
  std::vector<Cell> cells;
  m.history.Read(i, cells);
  std::string s;
  for (const Cell& c : cells) {
    if (c.w != 0) m.AppendCellText(s, c);
  }
  return s;
}

TEST(History, ScrolledLineKeptWithoutTrailingBlanks) {
  Fed f(10, 1, 100, "abcdef\x1b[1;3H\x1b[K\r\nab\x1b[44m\x1b[K\x1b[0m\r\nab  \r\n");
  ASSERT_EQ(f.m().history.Size(), 3u);
  std::vector<Cell> cells;
  f.m().history.Read(0, cells);
  EXPECT_EQ(cells.size(), 2u) << "default blanks are not kept";
  f.m().history.Read(1, cells);
  ASSERT_EQ(cells.size(), 10u) << "erased cells with a background are kept";
  EXPECT_EQ(cells[9].bg, 5u);
  f.m().history.Read(2, cells);
  EXPECT_EQ(cells.size(), 4u) << "printed spaces are kept";
}

TEST(History, KeepsRenditionsAndWidths) {
  std::string line =
      "\x1b[1;31ma\x1b[38;2;1;2;3;48;5;200mb\x1b[0mc\xe4\xb8\xad\x1b[4:2m"
      "d";
  Fed f(20, 1, 100, line + "\r\n");
  ASSERT_EQ(f.m().history.Size(), 1u);
  std::vector<Cell> cells;
  f.m().history.Read(0, cells);
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0].attr(), (Attr{2, 0, kBold}));
  EXPECT_EQ(cells[1].attr(), (Attr{DirectColor(1, 2, 3), 201, kBold}));
  EXPECT_TRUE(cells[2].attr().IsDefault());
  EXPECT_EQ(cells[3].w, 2);
  EXPECT_EQ(cells[3].r, 0x4E2Du);
  EXPECT_EQ(cells[4].w, 0);
  EXPECT_EQ(cells[5].attr(), (Attr{0, 0, kUnderline}));
  EXPECT_EQ(HistoryLine(f.m(), 0),
            "abc\xe4\xb8\xad"
            "d");
}

// Each row is pushed and read back cell for cell: the packing chooses its text encoding and
// its rendition runs from the cells, and every kind of cell must survive it.
TEST(History, PushReadsBackEveryCell) {
  const Attr red{2, 0, 0};
  const Attr onBlue{0, 5, 0};
  const Attr bold{0, 0, kBold};
  const Attr overline{0, 0, kOverline};
  const Attr boldOverline{0, 0, kBold | kOverline};
  const Attr direct{DirectColor(1, 2, 3), DirectColor(250, 0, 9), kItalic | kStrike};
  auto narrow = [](std::string_view text, const Attr& a) {
    std::vector<Cell> cells;
    for (char c : text) cells.push_back(MakeCell(static_cast<unsigned char>(c), 1, a));
    return cells;
  };
  auto join = [](std::initializer_list<std::vector<Cell>> parts) {
    std::vector<Cell> cells;
    for (const auto& p : parts) cells.insert(cells.end(), p.begin(), p.end());
    return cells;
  };
  const std::vector<Cell> wide = {MakeCell(0x4E2D, 2, Attr{}), MakeCell(0, 0, Attr{})};
  const struct {
    const char* name;
    std::vector<Cell> cells;
  } cases[] = {
      {"DefaultAscii", narrow("plain text, all of it narrow", Attr{})},
      {"WideAfterDefaultAscii", join({narrow("abcdefghij", Attr{}), wide, narrow("k", Attr{})})},
      {"ZeroWidthWithoutWideCharacter", join({narrow("ab", Attr{}), {MakeCell(0, 0, Attr{})}})},
      {"NarrowNonAscii", join({narrow("ab", Attr{}), {MakeCell(0xE9, 1, Attr{})}})},
      {"ClusterCell", join({narrow("x", red), {MakeCell(kClusterBase + 3, 1, red)}})},
      {"ColouredAfterDefault",
       join({narrow("abc", Attr{}), narrow("def", red), narrow("g", Attr{})})},
      {"ColouredAfterDefaultWide",
       join({wide, narrow("ab", Attr{}), wide, narrow("cd", red), wide, narrow("e", Attr{})})},
      {"RunsOfEveryKind",
       join({narrow("a", red), narrow("bb", onBlue), narrow("c", bold), narrow("dd", overline),
             narrow("e", direct), wide, narrow("f", red)})},
      {"OnlyTheFlagsChange", join({narrow("ab", bold), narrow("cd", boldOverline),
                                   narrow("e", bold), narrow("f", overline)})},
      {"ErasedBackgroundAtTheEnd",
       join({narrow("ab", Attr{}), {ErasedCell(onBlue), ErasedCell(onBlue)}})},
      {"BlankCellsInside", join({narrow("a", Attr{}), {Cell{}, Cell{}}, narrow("b", red)})},
      {"EmptyCharacterInColour", join({{MakeCell(0, 1, red)}, narrow("z", red)})},
  };
  History h;
  std::vector<Cell> out;
  for (const auto& c : cases) {
    h.Push(c.cells.data(), static_cast<int>(c.cells.size()), false);
    h.Read(h.Size() - 1, out);
    EXPECT_EQ(out, c.cells) << c.name;
  }
  // Trailing default blanks are left out, and only they.
  std::vector<Cell> padded = join({narrow("ab", red), {Cell{}, Cell{}, Cell{}}});
  h.Push(padded.data(), static_cast<int>(padded.size()), true);
  h.Read(h.Size() - 1, out);
  EXPECT_EQ(out, narrow("ab", red));
  EXPECT_TRUE(h.Wrapped(h.Size() - 1));
}

TEST(History, AlternateScreenKeepsNothing) {
  Fed f(5, 2, 100, "\x1b[?1049h" + Lines(1, 5));
  EXPECT_EQ(f.m().history.Size(), 0u);
}

TEST(History, TrimsInOneStepPastTheSlack) {
  Fed f(5, 1, 10000, "");
  for (int i = 0; i < 11266; ++i) f.e.parser.Write("x\r\n");
  EXPECT_EQ(f.m().history.Size(), 11266u);
  f.e.parser.Write("y\r\n");
  EXPECT_EQ(f.m().history.Size(), 10000u);
}

TEST(History, TrimKeepsTheNewestLines) {
  Fed f(8, 1, 10, Lines(1, 40));
  // 10 + 10/8 + 16 = 27 lines at most; trimmed back to the newest 10 when exceeded.
  EXPECT_LE(f.m().history.Size(), 27u);
  std::size_t n = f.m().history.Size();
  EXPECT_EQ(HistoryLine(f.m(), n - 1), "40");
  EXPECT_EQ(HistoryLine(f.m(), n - 10), "31");
}

// A long stream trims whole blocks and refills the space they leave: every kept line reads
// back as written, text and renditions alike, narrow and wide.
TEST(History, LinesReadBackAfterBlocksAreTrimmedAndRefilled) {
  constexpr int kLines = 40000;
  auto text = [](int i) {
    std::string t = "line " + std::to_string(i) + (i % 3 == 0 ? " 漢字" : "") + " ";
    t += std::string(static_cast<std::size_t>(60 + i % 90), static_cast<char>('a' + i % 26));
    return t;
  };
  Fed f(200, 1, 2000, "");
  for (int i = 0; i < kLines; ++i) {
    f.e.parser.Write("\x1b[3" + std::to_string(i % 8) + "m" + text(i) + "\x1b[0m\r\n");
  }
  const Model& m = f.m();
  std::size_t n = m.history.Size();
  ASSERT_GE(n, 2000u);
  std::vector<Cell> cells;
  for (std::size_t k = 0; k < n; ++k) {
    int i = kLines - static_cast<int>(n) + static_cast<int>(k);
    ASSERT_EQ(HistoryLine(m, k), text(i)) << "line " << i;
    m.history.Read(k, cells);
    ASSERT_EQ(cells.front().fg, static_cast<std::uint32_t>(i % 8) + 1) << "line " << i;
  }
}

TEST(History, NoScrollbackBelowOne) {
  Fed f(5, 1, 0, Lines(1, 5));
  EXPECT_EQ(f.m().history.Size(), 0u);
}

TEST(History, RegionNotAtTopKeepsNothing) {
  Fed f(5, 4, 100, "\x1b[2;4r\x1b[4;1H" + Lines(1, 5));
  EXPECT_EQ(f.m().history.Size(), 0u);
}

TEST(History, EraseDisplayPushesDownToLastNonBlankLine) {
  Fed f(5, 10, 100, "a\r\n\x1b[1;33mb\x1b[0m\r\n\r\n\r\n\r\n\x1b[44m \x1b[0m\x1b[H\x1b[2J");
  ASSERT_EQ(f.m().history.Size(), 6u);
  EXPECT_EQ(HistoryLine(f.m(), 0), "a");
  EXPECT_EQ(HistoryLine(f.m(), 1), "b");
  EXPECT_EQ(Picture(f.m()), "|||||||||");
}

TEST(History, EraseDisplayOnEmptyScreenPushesNothing) {
  Fed f(5, 10, 100, "\x1b[31m\x1b[2J");
  EXPECT_EQ(f.m().history.Size(), 0u);
}

TEST(History, EraseDisplayKeepsWrappedFlags) {
  Fed f(3, 3, 100, "abcd\x1b[2J");
  ASSERT_EQ(f.m().history.Size(), 2u);
  EXPECT_TRUE(f.m().history.Wrapped(0));
  EXPECT_FALSE(f.m().history.Wrapped(1));
}

TEST(History, EraseScrollbackLeavesScreen) {
  Fed f(5, 2, 100, Lines(1, 5) + "x\x1b[3J");
  EXPECT_EQ(f.m().history.Size(), 0u);
  EXPECT_EQ(Picture(f.m()), "5|x");
}

TEST(AltScreen, Mode1049RestoresLinesAndCursor) {
  Fed f(6, 3, 100, "main\r\nrow\x1b[31m\x1b[?1049hALT\x1b[0m\x1b[3;3H");
  EXPECT_TRUE(f.m().alt);
  EXPECT_EQ(Picture(f.m()), "|   ALT|");
  f.e.parser.Write("\x1b[?1049l");
  EXPECT_FALSE(f.m().alt);
  EXPECT_EQ(Picture(f.m()), "main|row|");
  EXPECT_EQ(f.m().cx, 3);
  EXPECT_EQ(f.m().cy, 1);
  EXPECT_EQ(f.m().pen.fg, 2u);
}

TEST(AltScreen, Mode47LeavesCursorWhereAltLeftIt) {
  Fed f(6, 3, 100, "main\x1b[?47h\x1b[3;2Hx\x1b[?47l");
  EXPECT_EQ(Picture(f.m()), "main||");
  EXPECT_EQ(f.m().cx, 2);
  EXPECT_EQ(f.m().cy, 2);
}

TEST(AltScreen, ReenteringClearsFor1049NotFor47) {
  Fed f(6, 2, 100, "\x1b[?1049hx\x1b[?1049h");
  EXPECT_EQ(Picture(f.m()), "|");
  Fed g(6, 2, 100, "\x1b[?47hx\x1b[?47h");
  EXPECT_EQ(Picture(g.m()), "x|");
}

TEST(AltScreen, LeavingWhenNotShownDoesNothing) {
  Fed f(6, 2, 100, "ab\x1b[?1049l");
  EXPECT_EQ(Picture(f.m()), "ab|");
  EXPECT_EQ(f.m().cx, 2);
}

TEST(AltScreen, ResizeWhileShownFitsMainScreen) {
  Fed f(6, 3, 100, "abcdef\r\nxy\x1b[?1049h");
  f.m().Resize(4, 2);
  f.e.parser.Write("\x1b[?1049l");
  EXPECT_EQ(Picture(f.m()), "abcd|xy");
  EXPECT_EQ(f.m().history.Size(), 0u) << "the hidden main screen pushes nothing";
}

struct ResizeCase {
  const char* name;
  int cols, rows;
  std::string input;
  int newCols, newRows;
  std::string picture;
  std::size_t history;
  int cx, cy;
};

class Resize : public testing::TestWithParam<ResizeCase> {};

TEST_P(Resize, FitsTheScreen) {
  const ResizeCase& c = GetParam();
  Fed f(c.cols, c.rows, 100, c.input);
  f.m().Resize(c.newCols, c.newRows);
  EXPECT_EQ(Picture(f.m()), c.picture);
  EXPECT_EQ(f.m().history.Size(), c.history);
  EXPECT_EQ(f.m().cx, c.cx);
  EXPECT_EQ(f.m().cy, c.cy);
}

const ResizeCase kResizeCases[] = {
    {"ShrinkDropsBlankRowsBelowCursor", 3, 5, "a\r\nb", 3, 3, "a|b|", 0, 1, 1},
    {"ShrinkPushesTopRowsWhenFull", 3, 5, "a\r\nb\r\nc\r\nd\r\ne\x1b[2;1H", 3, 3, "c|d|e", 2, 0, 0},
    {"ShrinkMixedBlankAndFull", 3, 5, "a\r\nb\r\nc\x1b[4;1H\x1b[41m\x1b[K\x1b[0m\x1b[2;1H", 3, 3,
     "b|c|", 1, 0, 0},
    {"NarrowCutsLines", 6, 2, "abcdef\r\nxy", 3, 2, "abc|xy", 0, 2, 1},
    {"NarrowBreaksWideAtEdge", 6, 1, "a\xe4\xb8\xad", 2, 1, "a", 0, 1, 0},
    {"GrowPadsWithBlanks", 3, 2, "abc\r\nde", 5, 4, "abc|de||", 0, 2, 1},
    {"SizesClampedToOne", 3, 2, "abc", 0, -5, "a", 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, Resize, testing::ValuesIn(kResizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResizeState, ResetsRegionTabsAndPendingWrap) {
  Fed f(10, 5, 100, "\x1b[2;4r\x1b[3g\x1b[1;10Hx");
  ASSERT_TRUE(f.m().wrapNext);
  f.m().Resize(20, 6);
  EXPECT_EQ(f.m().top, 0);
  EXPECT_EQ(f.m().bot, 5);
  EXPECT_FALSE(f.m().wrapNext);
  EXPECT_TRUE(f.m().tabs[8]);
  EXPECT_TRUE(f.m().tabs[16]);
  EXPECT_EQ(f.m().tabs.size(), 20u);
}

TEST(ResizeState, Shrink50To40) {
  Fed f(10, 50, 100, "\x1b[4;1H");
  f.m().Resize(10, 40);
  EXPECT_EQ(f.m().history.Size(), 0u);
  EXPECT_EQ(f.m().cy, 3);
  std::string full;
  for (int i = 0; i < 50; ++i) full += "\x1b[" + std::to_string(i + 1) + ";1Hr" + std::to_string(i);
  Fed g(10, 50, 100, full + "\x1b[4;1H");
  g.m().Resize(10, 40);
  EXPECT_EQ(g.m().history.Size(), 10u);
  EXPECT_EQ(g.m().cy, 0);
  EXPECT_EQ(Picture(g.m()).substr(0, 3), "r10");
}

// Lines in many renditions and widths: palette and direct colours, attributes, CJK, combining
// marks, emoji, and lines longer than the screen so that some wrap.
std::string MixedLines(int from, int count) {
  static const char* const kPieces[] = {
      "plain", "\xe4\xb8\xad\xe6\x96\x87", "e\xcc\x81", "\xf0\x9f\x98\x80", "tab\there", "x"};
  std::string s;
  for (int i = from; i < from + count; ++i) {
    s += "\x1b[0m" + std::to_string(i) + " ";
    for (int k = 0; k < 1 + i % 9; ++k) {
      switch ((i + k) % 4) {
        case 0:
          s += "\x1b[3" + std::to_string((i + k) % 8) + "m";
          break;
        case 1:
          s += "\x1b[38;5;" + std::to_string((i * 7 + k) % 256) + ";1m";
          break;
        case 2:
          s += "\x1b[48;2;" + std::to_string(i % 256) + ";" + std::to_string(k * 30) + ";9;4m";
          break;
        default:
          s += "\x1b[0;7m";
          break;
      }
      s += kPieces[(i + k) % 6];
      s += ' ';
    }
    if (i % 13 == 0) s += std::string(130, 'w');  // wraps at 100 columns
    s += "\r\n";
  }
  return s;
}

// Compressed scrollback reads back exactly as the uncompressed one, in every capture form,
// while lines are pushed, the screen is resized and old lines are trimmed.
TEST(History, CompressedCapturesMatchUncompressed) {
  Term packed(100, 30, 3000), plain(100, 30, 3000);
  auto form = [](bool join, bool escapes) {
    CaptureOptions o;
    o.StartHistory = true;
    o.Join = join;
    o.Escapes = escapes;
    return o;
  };
  CaptureOptions part;
  part.Start = -1200;
  part.End = -2;
  const std::vector<CaptureOptions> forms = {form(false, false), form(false, true),
                                             form(true, true), part};
  auto same = [&](const char* when) {
    for (const auto& o : forms) ASSERT_EQ(packed.Capture(o), plain.Capture(o)) << when;
  };
  int line = 0;
  for (int round = 0; round < 6; ++round) {
    std::string chunk = MixedLines(line, 1500);
    line += 1500;
    packed.Write(chunk);
    plain.Write(chunk);
    (void)packed.TakeOutput();
    (void)plain.TakeOutput();
    packed.CompactHistory();
    same("after pushing");
    int cols = round % 2 == 0 ? 80 : 120;
    int rows = 10 + 7 * round;
    packed.Resize(cols, rows);
    plain.Resize(cols, rows);
    packed.CompactHistory();
    same("after a resize");
  }
  EXPECT_EQ(packed.Memory().HistoryLines, plain.Memory().HistoryLines);
  EXPECT_GE(line, 3000 * 2) << "the scrollback was trimmed several times";
  EXPECT_LT(packed.Memory().HistoryBytes, plain.Memory().HistoryBytes)
      << "the compressed blocks take less room, read cache included";
  // Clearing the scrollback drops compressed blocks and the read cache alike.
  packed.Write("\x1b[3J");
  plain.Write("\x1b[3J");
  same("after clearing");
  EXPECT_EQ(packed.Memory().HistoryLines, 0u);
}

TEST(Sizes, CreationClamped) {
  Fed f(0, 20000, 100, "");
  EXPECT_EQ(f.m().cols, 1);
  EXPECT_EQ(f.m().rows, 10000);
  // An empty screen stores no cells, whatever its size.
  EXPECT_EQ(f.m().lines.StoredCells(), 0u);
}

}  // namespace
}  // namespace halvorn::term
