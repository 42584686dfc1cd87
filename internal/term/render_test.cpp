#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "term/sgr.h"
#include "term/term.h"
#include "term/test_util.h"

namespace halvorn::term {
namespace {

using testing_util::Fed;

CaptureOptions Range(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  CaptureOptions o;
  o.Start = start;
  o.End = end;
  return o;
}

// Three scrollback lines h0..h2 above a 4-row screen v0..v3.
const std::string kStream = "h0\r\nh1\r\nh2\r\nv0\r\nv1\r\nv2\r\nv3";
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct CaptureCase {
  const char* name;
  CaptureOptions opts;
  std::string text;
};

class Capture : public testing::TestWithParam<CaptureCase> {};

TEST_P(Capture, SelectsLines) {
  Fed f(10, 4, 100, kStream);
  EXPECT_EQ(CaptureText(f.m(), GetParam().opts), GetParam().text);
}

CaptureOptions StartHistory(std::optional<std::int64_t> end) {
  CaptureOptions o = Range(std::nullopt, end);
  o.StartHistory = true;
  return o;
}

CaptureOptions EndVisible(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  CaptureOptions o = Range(start, end);
  o.EndVisible = true;
  return o;
}

const CaptureCase kCaptureCases[] = {
    {"VisibleByDefault", CaptureOptions{}, "v0\nv1\nv2\nv3\n"},
    {"StartBeyondHistoryIsOldest", Range(-5, std::nullopt), "h0\nh1\nh2\nv0\nv1\nv2\nv3\n"},
    {"StartInHistory", Range(-1, std::nullopt), "h2\nv0\nv1\nv2\nv3\n"},
    {"StartPastScreenIsLastLine", Range(100, std::nullopt), "v3\n"},
    {"HistoryOnly", StartHistory(-1), "h0\nh1\nh2\n"},
    {"ReversedRange", Range(3, 1), "v1\nv2\nv3\n"},
    {"EndVisibleOverridesEnd", EndVisible(2, 0), "v2\nv3\n"},
    {"EndBeyondHistoryIsOldest", Range(std::nullopt, -50), "h0\nh1\nh2\nv0\n"},
    {"ExtremeValuesClamped", Range(kMin, kMax), "h0\nh1\nh2\nv0\nv1\nv2\nv3\n"},
    {"ExtremeValuesReversed", Range(kMax, kMin), "h0\nh1\nh2\nv0\nv1\nv2\nv3\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, Capture, testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureText, ReadsAtMostHistMaxLines) {
  Fed f(4, 1, 10, "");
  for (int i = 0; i < 20; ++i) f.e.parser.Write(std::to_string(i) + "\r\n");
  ASSERT_GT(f.m().history.Size(), 10u);
  CaptureOptions o = StartHistory(-1);
  std::string text = CaptureText(f.m(), o);
  EXPECT_EQ(text, "10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n");
}

TEST(CaptureText, TwentyFourRowsWithoutOptions) {
  Fed f(80, 24, 100, "a   \r\n  b");
  std::string text = CaptureText(f.m(), CaptureOptions{});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
  EXPECT_EQ(text.substr(0, 7), "a\n  b\n\n");
}

TEST(CaptureText, JoinKeepsPrintedSpacesAndJoinsWraps) {
  Fed f(5, 8, 100, "$ echo one two three  \r\nok");
  CaptureOptions o;
  o.Join = true;
  EXPECT_EQ(CaptureText(f.m(), o), "$ echo one two three  \nok\n\n\n");
  EXPECT_EQ(CaptureText(f.m(), CaptureOptions{}), "$ ech\no one\n two\nthree\n\nok\n\n\n");
}

TEST(CaptureText, JoinAcrossHistoryAndScreen) {
  Fed f(4, 2, 100, "abcdefghij");
  CaptureOptions o = StartHistory(std::nullopt);
  o.Join = true;
  EXPECT_EQ(CaptureText(f.m(), o), "abcdefghij\n");
}

TEST(CaptureText, EscapesCarryAcrossLinesWithoutClosingReset) {
  Fed f(10, 2, 100, "\x1b[31mred\x1b[0m plain\r\n\x1b[31mend");
  CaptureOptions o;
  o.Escapes = true;
  EXPECT_EQ(CaptureText(f.m(), o), "\x1b[31mred\x1b[39m plain\n\x1b[31mend\x1b[39m\n");
  o.Join = true;
  EXPECT_EQ(CaptureText(f.m(), o), "\x1b[31mred\x1b[39m plain\n\x1b[31mend\n");
}

TEST(CaptureText, EscapesInHistoryLine) {
  Fed f(10, 1, 100, "\x1b[1;32mok\x1b[0m\r\nx");
  CaptureOptions o = StartHistory(-1);
  o.Escapes = true;
  EXPECT_EQ(CaptureText(f.m(), o), "\x1b[1;32mok\n");
}

TEST(ScreenTextRecord, LastEmptyRowEndsWithLineFeed) {
  Term t(5, 3, 100);
  t.Write("ab\r\ncd");
  EXPECT_EQ(t.ScreenText(), "ab\ncd\n");
  Screen s = t.ScreenState();
  EXPECT_EQ(s.Text, "ab\ncd\n");
  EXPECT_EQ(s.Width, 5);
  EXPECT_EQ(s.Height, 3);
  EXPECT_EQ(s.CursorX, 2);
  EXPECT_EQ(s.CursorY, 1);
  EXPECT_TRUE(s.CursorVisible);
  EXPECT_FALSE(s.AltScreen);
  EXPECT_FALSE(s.BracketedPaste);
  t.Write("\x1b[?25l\x1b[?1049h\x1b[?2004h");
  s = t.ScreenState();
  EXPECT_FALSE(s.CursorVisible);
  EXPECT_TRUE(s.AltScreen);
  EXPECT_TRUE(s.BracketedPaste);
}

struct TransitionCase {
  const char* name;
  Attr from;
  Attr to;
  std::string text;
};

class Transition : public testing::TestWithParam<TransitionCase> {};

TEST_P(Transition, WritesTheCodes) {
  std::string out;
  AppendSgrTransition(out, GetParam().from, GetParam().to);
  EXPECT_EQ(out, GetParam().text);
}

const TransitionCase kTransitions[] = {
    {"Same", Attr{2, 0, kBold}, Attr{2, 0, kBold}, ""},
    {"BoldRedToRed", Attr{2, 0, kBold}, Attr{2, 0, 0}, "\x1b[0;31m"},
    {"PaletteOnBright", Attr{}, Attr{197, 10, 0}, "\x1b[38;5;196;101m"},
    {"AllFlagsInOrder", Attr{}, Attr{0, 0, 0x03FF}, "\x1b[1;2;3;4;5;7;8;9;4:2;53m"},
    {"AddFlagKeepsOthers", Attr{0, 0, kBold}, Attr{0, 0, kBold | kItalic}, "\x1b[3m"},
    {"DirectColours", Attr{}, Attr{DirectColor(1, 2, 3), DirectColor(255, 0, 9), 0},
     "\x1b[38;2;1;2;3;48;2;255;0;9m"},
    {"BrightForeground", Attr{}, Attr{16, 0, 0}, "\x1b[97m"},
    {"BackToDefaultColours", Attr{5, 8, 0}, Attr{}, "\x1b[39;49m"},
    {"DroppedFlagResetsThenColours", Attr{3, 4, kUnderline}, Attr{3, 0, 0}, "\x1b[0;32m"},
};

INSTANTIATE_TEST_SUITE_P(Table, Transition, testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr std::string_view kPrefix =
    "\x1b[0m\x1b[?25l\x1b[?6l\x1b[?7h\x1b[4l\x1b[r\x1b(B\x1b)B\x0f\x1b[H\x1b[2J";

TEST(Repaint, PrefixIs41Bytes) { EXPECT_EQ(kPrefix.size(), 41u); }

TEST(Repaint, HelloOnRowThree) {
  Term t(80, 24, 100);
  t.Write("\x1b[3;1Hhello");
  EXPECT_EQ(t.Repaint(), std::string(kPrefix) + "\x1b[3;1Hhello\x1b[0m\x1b[3;6H\x1b[?25h");
}

TEST(Repaint, EmptyScreenIsSmall) {
  Term t(200, 50, 100);
  EXPECT_EQ(t.Repaint(), std::string(kPrefix) + "\x1b[0m\x1b[1;1H\x1b[?25h");
}

TEST(Repaint, ModesRegionCharsetsAndPen) {
  Term t(10, 5, 100);
  t.Write(
      "\x1b[?7l\x1b[4h\x1b[?1h\x1b=\x1b[?2004h\x1b[?1004h\x1b[?1006h\x1b[?1000h\x1b[2;4r"
      "\x1b[?6h\x1b(0\x1b)0\x0e\x1b[2;3H\x1b[1;31m\x1b[?25l");
  EXPECT_EQ(t.Repaint(), std::string(kPrefix) +
                             "\x1b[0m\x1b[?7l\x1b[4h\x1b[?1h\x1b=\x1b[?2004h\x1b[?1004h"
                             "\x1b[?1000h\x1b[?1006h\x1b[2;4r\x1b[?6h\x1b(0\x1b)0\x0e\x1b[2;3H"
                             "\x1b[1;31m");
}

TEST(Repaint, AlternateScreenPaintsMainFirst) {
  Term t(10, 3, 100);
  t.Write("main\x1b[?1049h\x1b[2;1Halt");
  EXPECT_EQ(t.Repaint(), std::string(kPrefix) +
                             "\x1b[1;1Hmain\x1b[0m\x1b[1;5H\x1b[?1049h\x1b[H\x1b[2J"
                             "\x1b[2;1Halt\x1b[0m\x1b[2;4H\x1b[?25h");
}

// Feeding one emulator's repaint into a fresh one of the same size gives the same model.
struct RoundTripCase {
  const char* name;
  std::string input;
};

class RepaintRoundTrip : public testing::TestWithParam<RoundTripCase> {};

void ExpectSameModel(const Model& a, const Model& b) {
  ASSERT_EQ(a.rows, b.rows);
  for (int y = 0; y < a.rows; ++y) {
    for (int x = 0; x < a.cols; ++x) {
      const Cell& ca = a.lines[y].At(x);
      const Cell& cb = b.lines[y].At(x);
      std::string ta, tb;
      a.AppendCellText(ta, ca);
      b.AppendCellText(tb, cb);
      EXPECT_EQ(ta, tb) << "row " << y << " col " << x;
      EXPECT_EQ(ca.w, cb.w) << "row " << y << " col " << x;
      EXPECT_EQ(ca.attr(), cb.attr()) << "row " << y << " col " << x;
    }
  }
  EXPECT_EQ(a.cx, b.cx);
  EXPECT_EQ(a.cy, b.cy);
  EXPECT_EQ(a.wrapNext, b.wrapNext);
  EXPECT_EQ(a.pen, b.pen);
  EXPECT_EQ(a.alt, b.alt);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.bot, b.bot);
  EXPECT_EQ(a.origin, b.origin);
  EXPECT_EQ(a.autowrap, b.autowrap);
  EXPECT_EQ(a.insert, b.insert);
  EXPECT_EQ(a.cursorVisible, b.cursorVisible);
  EXPECT_EQ(a.bracketed, b.bracketed);
  EXPECT_EQ(a.mouse, b.mouse);
  EXPECT_EQ(a.charsets[0], b.charsets[0]);
  EXPECT_EQ(a.charsets[1], b.charsets[1]);
  EXPECT_EQ(a.gl, b.gl);
}

TEST_P(RepaintRoundTrip, GivesTheSameScreen) {
  Fed a(12, 5, 100, GetParam().input);
  Fed b(12, 5, 100, RepaintBytes(a.m()));
  ExpectSameModel(a.m(), b.m());
  // Both leave the alternate screen the same way.
  a.e.parser.Write("\x1b[?1049lz");
  b.e.parser.Write("\x1b[?1049lz");
  ExpectSameModel(a.m(), b.m());
}

const RoundTripCase kRoundTrips[] = {
    {"Text", "hello\r\nworld"},
    {"Colours",
     "\x1b[1;31mred\x1b[0m \x1b[38;5;200;48;2;1;2;3mx\x1b[4:2;53my\x1b[0m\x1b[44m\x1b[K"},
    {"WideAndClusters", "\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 \xf0\x9f\x98\x80"},
    {"PendingWrap", "\x1b[1;9Habcd"},
    {"PendingWrapInColour", "\x1b[1;10H\x1b[32mxyz\x1b[0m"},
    {"PendingWrapOnWide", "\x1b[1;11H\xe4\xb8\xad"},
    {"PendingWrapWithGraphicsSet", "\x1b[1;10Hxyz\x1b(0"},
    {"PendingWrapInOriginMode", "\x1b[2;4r\x1b[?6h\x1b[3;10Habc"},
    {"RegionAndOrigin", "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[33m"},
    {"Modes", "\x1b[?7l\x1b[4h\x1b[?2004h\x1b[?1002h\x1b[?25l\x1b(0\x1b)0\x0e"},
    {"AlternateScreen", "main text\x1b[1;31m\x1b[?1049h\x1b[0malt\x1b[5;2H"},
    {"AlternateSavedState", "\x1b[2;4r\x1b[?6h\x1b[1;35m\x1b(0\x1b[2;2H\x1b[?1049h\x1b[r\x1b[Hx"},
    {"AlternateSavedPendingWrap", "\x1b[1;10Habc\x1b[?1049hz"},
};

INSTANTIATE_TEST_SUITE_P(Table, RepaintRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RepaintResized, SavedPendingWrapOutsideShrunkScreen) {
  Fed a(12, 5, 100, "\x1b[5;12Hx\x1b[?1049h");
  a.m().Resize(6, 3);
  Fed b(6, 3, 100, RepaintBytes(a.m()));
  a.e.parser.Write("\x1b[?1049l");
  b.e.parser.Write("\x1b[?1049l");
  ExpectSameModel(a.m(), b.m());
}

}  // namespace
}  // namespace halvorn::term
