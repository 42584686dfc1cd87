#include <gtest/gtest.h>

#include <string>

#include "term/folder.h"
#include "term/sgr.h"
#include "term/test_util.h"

namespace halvorn::term {
namespace {

using testing_util::Fed;
using testing_util::Picture;

struct ScreenCase {
  const char* name;
  int cols;
  int rows;
  std::string input;
  std::string picture;  // rows joined with "|"
  int cx;
  int cy;
  bool wrapNext;
};

class Screen : public testing::TestWithParam<ScreenCase> {};

TEST_P(Screen, DrawsTheStream) {
  const ScreenCase& c = GetParam();
  Fed f(c.cols, c.rows, 100, c.input);
  EXPECT_EQ(Picture(f.m()), c.picture);
  EXPECT_EQ(f.m().cx, c.cx);
  EXPECT_EQ(f.m().cy, c.cy);
  EXPECT_EQ(f.m().wrapNext, c.wrapNext);
}

const std::string kFive = "0\r\n1\r\n2\r\n3\r\n4";  // five rows, one digit each

const ScreenCase kPrinting[] = {
    {"LastColumnsLeaveWrapPending", 8, 2, "\x1b[1;6Habc", "     abc|", 7, 0, true},
    {"PendingWrapMovesToNextLine", 8, 2, "\x1b[1;6Habcd", "     abc|d", 1, 1, false},
    {"NoAutowrapOverwritesLastColumn", 8, 2, "\x1b[?7l\x1b[1;6Habcdef", "     abf|", 7, 0, true},
    {"WideAtLastColumnWraps", 6, 2, "\x1b[1;6H\xe4\xb8\xad", "|\xe4\xb8\xad", 2, 1, false},
    {"WideAtLastColumnWithoutAutowrapDropped", 6, 2, "\x1b[?7l\x1b[1;6H\xe4\xb8\xad", "|", 5, 0,
     false},
    {"WideOnOneColumnDropped", 1, 2, "\xe4\xb8\xad", "|", 0, 0, false},
    {"WideFillsLine", 4, 2, "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87|", 3, 0, true},
    {"OverwritingSecondHalfErasesFirst", 6, 1, "\xe4\xb8\xad\x1b[1;2Hx", " x", 2, 0, false},
    {"OverwritingFirstHalfErasesSecond", 6, 1, "\xe4\xb8\xad\x1b[1;1Hx", "x", 1, 0, false},
    {"BackspaceCancelsPendingWrap", 5, 1, "abcde\bX", "abcdX", 4, 0, true},
    {"BackspaceMovesLeft", 5, 1, "abc\b\bX", "aXc", 2, 0, false},
    {"TabToNextStop", 20, 1, "a\tb", "a       b", 9, 0, false},
    {"TabStopsAtEdge", 10, 1, "\t\t\tX", "         X", 9, 0, true},
    {"ForwardTabCount", 30, 1, "\x1b[2IX", "                X", 17, 0, false},
    {"BackTab", 30, 1, "\x1b[20G\x1b[ZX", "                X", 17, 0, false},
    {"ClearedTabStops", 20, 1, "\x1b[3g\tX", "                   X", 19, 0, true},
    {"SetTabStop", 20, 1, "\x1b[3g\x1b[4G\x1bH\r\tX", "   X", 4, 0, false},
    {"LineFeedKeepsColumn", 5, 3, "ab\ncd", "ab|  cd|", 4, 1, false},
    {"NewLineModeReturns", 5, 3, "\x1b[20hab\ncd", "ab|cd|", 2, 1, false},
    {"InsertModeShifts", 6, 1, "abcd\x1b[1;2H\x1b[4hXY", "aXYbcd", 3, 0, false},
    {"GraphicsSetInG0", 5, 1, "\x1b(0qx\x1b(Bq", "\xe2\x94\x80\xe2\x94\x82q", 3, 0, false},
    {"GraphicsSetInG1", 5, 1, "\x1b)0\x0eq\x0fq", "\xe2\x94\x80q", 2, 0, false},
    {"RepeatLastCharacter", 10, 1, "x\x1b[3b", "xxxx", 4, 0, false},
    {"RepeatWithNothingPrinted", 10, 1, "\x1b[3b", "", 0, 0, false},
    {"RepeatWideWraps", 5, 2, "\xe4\xb8\xad\x1b[2b", "\xe4\xb8\xad\xe4\xb8\xad|\xe4\xb8\xad", 2, 1,
     false},
    {"RepeatWithoutAutowrap", 4, 1, "\x1b[?7lab\x1b[5b", "abbb", 3, 0, true},
    {"ScreenAlignment", 3, 2, "\x1b[2;2H\x1b#8", "EEE|EEE", 1, 1, false},
    {"CombiningJoinsPrevious", 5, 1, "e\xcc\x81x", "e\xcc\x81x", 2, 0, false},
    {"CombiningAtColumnZeroDropped", 5, 1, "\xcc\x81", "", 0, 0, false},
    {"CombiningOnPendingWrapCell", 3, 1, "abc\xcc\x81", "abc\xcc\x81", 2, 0, true},
    {"CombiningOnWideCharacter", 5, 1, "\xe4\xb8\xad\xcc\x81", "\xe4\xb8\xad\xcc\x81", 2, 0, false},
    {"VariationSelectorIsZeroWidth", 5, 1,
     "a\xef\xb8\x8f"
     "b",
     "a\xef\xb8\x8f"
     "b",
     2, 0, false},
    {"HangulJamoMedialIsZeroWidth", 5, 1, "\xe1\x84\x80\xe1\x85\xa1", "\xe1\x84\x80\xe1\x85\xa1", 2,
     0, false},
};

INSTANTIATE_TEST_SUITE_P(Printing, Screen, testing::ValuesIn(kPrinting),
                         [](const auto& info) { return std::string(info.param.name); });

const ScreenCase kEditing[] = {
    {"LineFeedAtRegionBottomScrollsRegion", 3, 5, kFive + "\x1b[2;4r\x1b[4;1H\n", "0|2|3||4", 0, 3,
     false},
    {"LineFeedBelowRegionStopsAtLastRow", 3, 5, kFive + "\x1b[1;2r\x1b[5;1H\n\n", "0|1|2|3|4", 0, 4,
     false},
    {"ReverseIndexAtRegionTop", 3, 5, kFive + "\x1b[2;4r\x1b[2;1H\x1bM", "0||1|2|4", 0, 1, false},
    {"ReverseIndexAtScreenTop", 3, 5, kFive + "\x1b[H\x1bM", "|0|1|2|3", 0, 0, false},
    {"InsertLines", 3, 5, kFive + "\x1b[2;2H\x1b[2L", "0|||1|2", 0, 1, false},
    {"DeleteLines", 3, 5, kFive + "\x1b[2;2H\x1b[2M", "0|3|4||", 0, 1, false},
    {"DeleteLinesLimitedToRegion", 3, 5, kFive + "\x1b[1;3r\x1b[2;1H\x1b[9M", "0|||3|4", 0, 1,
     false},
    {"InsertLinesOutsideRegionDoNothing", 3, 5, kFive + "\x1b[2;3r\x1b[5;2H\x1b[L", "0|1|2|3|4", 1,
     4, false},
    {"ScrollUp", 3, 5, kFive + "\x1b[2S", "2|3|4||", 1, 4, false},
    {"ScrollDown", 3, 5, kFive + "\x1b[2T", "||0|1|2", 1, 4, false},
    {"ScrollDownWithTwoGroupsDoesNothing", 3, 5, kFive + "\x1b[1;2T", "0|1|2|3|4", 1, 4, false},
    {"InsertCharacters", 8, 1, "abcdef\x1b[1;2H\x1b[2@", "a  bcdef", 1, 0, false},
    {"InsertCharactersPushOff", 6, 1, "abcdef\x1b[1;2H\x1b[2@", "a  bcd", 1, 0, false},
    {"InsertBreaksWidePairAtEdge", 5, 1, "abc\xe4\xb8\xad\x1b[1;1H\x1b[@", " abc", 0, 0, false},
    {"DeleteCharacters", 8, 1, "abcdef\x1b[1;2H\x1b[2P", "adef", 1, 0, false},
    {"DeleteFromSecondHalf", 8, 1,
     "a\xe4\xb8\xad"
     "b\x1b[1;3H\x1b[P",
     "a b", 2, 0, false},
    {"EraseCharacters", 8, 1, "abcdef\x1b[1;2H\x1b[2X", "a  def", 1, 0, false},
    {"EraseCharactersPastEnd", 8, 1, "abcdef\x1b[1;5H\x1b[99X", "abcd", 4, 0, false},
    {"EraseLineToEnd", 8, 1, "abcdef\x1b[1;3H\x1b[K", "ab", 2, 0, false},
    {"EraseLineToCursor", 8, 1, "abcdef\x1b[1;3H\x1b[1K", "   def", 2, 0, false},
    {"EraseWholeLine", 8, 1, "abcdef\x1b[1;3H\x1b[2K", "", 2, 0, false},
    {"EraseLineUnknownMode", 8, 1, "abcdef\x1b[1;3H\x1b[5K", "abcdef", 2, 0, false},
    {"EraseBelow", 3, 5, kFive + "\x1b[2;1H\x1b[J", "0||||", 0, 1, false},
    {"EraseAbove", 3, 5, kFive + "\x1b[2;1H\x1b[1J", "||2|3|4", 0, 1, false},
    {"EraseAll", 3, 5, kFive + "\x1b[2J", "||||", 1, 4, false},
    {"PrivateEraseActsLikeErase", 3, 5, kFive + "\x1b[2;1H\x1b[?J", "0||||", 0, 1, false},
    {"CursorUpStopsAtRegionTop", 3, 10, "\x1b[5;20r\x1b[8;1H\x1b[10A", "|||||||||", 0, 4, false},
    {"CursorUpAboveRegionGoesToTop", 3, 10, "\x1b[5;20r\x1b[3;1H\x1b[10A", "|||||||||", 0, 0,
     false},
    {"CursorDownStopsAtRegionBottom", 3, 10, "\x1b[2;5r\x1b[3;1H\x1b[10B", "|||||||||", 0, 4,
     false},
    {"CursorForwardClamps", 5, 1, "\x1b[99C", "", 4, 0, false},
    {"CursorBackClamps", 5, 1, "ab\x1b[99D", "ab", 0, 0, false},
    {"NextLine", 5, 3, "ab\x1b[E", "ab||", 0, 1, false},
    {"PreviousLine", 5, 3, "\x1b[3;3H\x1b[2F", "||", 0, 0, false},
    {"ColumnAbsolute", 5, 1, "\x1b[3G", "", 2, 0, false},
    {"LineAbsoluteKeepsColumn", 5, 3, "\x1b[1;4H\x1b[3d", "||", 3, 2, false},
    {"OriginModeHomesToRegion", 3, 12, "\x1b[5;10r\x1b[?6h", "|||||||||||", 0, 4, false},
    {"OriginModePositionIsRelative", 3, 12, "\x1b[5;10r\x1b[?6h\x1b[1;1H", "|||||||||||", 0, 4,
     false},
    {"OriginModePositionStopsAtBottom", 3, 12, "\x1b[5;10r\x1b[?6h\x1b[99;1H", "|||||||||||", 0, 9,
     false},
    {"RegionResetHomes", 3, 5, "\x1b[3;3H\x1b[r", "||||", 0, 0, false},
    {"EmptyRegionChangesNothing", 3, 5, "\x1b[3;3H\x1b[5;5r", "||||", 2, 2, false},
    {"SaveAndRestoreCursor", 5, 3,
     "\x1b[2;3H\x1b"
     "7\x1b[H\x1b"
     "8x",
     "|  x|", 3, 1, false},
    {"RestoreWithNothingSavedHomes", 5, 3,
     "\x1b[2;3H\x1b"
     "8x",
     "x||", 1, 0, false},
    {"SaveRestoreWithCsi", 5, 3, "\x1b[2;3H\x1b[s\x1b[H\x1b[ux", "|  x|", 3, 1, false},
    {"CsiRestoreWithGroupsDoesNothing", 5, 3, "\x1b[2;3H\x1b[s\x1b[H\x1b[1ux", "x||", 1, 0, false},
    {"FullResetEmptiesScreen", 5, 3,
     "abc\x1b[?7l\x1b"
     "c",
     "||", 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Editing, Screen, testing::ValuesIn(kEditing),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenWrap, WrappedLineIsMarked) {
  Fed f(8, 3, 100, "\x1b[1;6Habcd");
  EXPECT_TRUE(f.m().lines[0].wrapped);
  EXPECT_FALSE(f.m().lines[1].wrapped);
  f.e.parser.Write("\x1b[1;1H\x1b[K");
  EXPECT_FALSE(f.m().lines[0].wrapped);
}

TEST(ScreenWrap, WideCharacterWrapErasesLastColumn) {
  Fed f(6, 2, 100, "\x1b[41mabcde\x1b[0m\x1b[1;6H\xe4\xb8\xad");
  // The last cell is erased with the pen's background (default now) and the line is wrapped.
  EXPECT_EQ(f.m().lines[0].At(5).r, 0u);
  EXPECT_EQ(f.m().lines[0].At(5).bg, 0u);
  EXPECT_TRUE(f.m().lines[0].wrapped);
}

TEST(ScreenCells, ErasedCellsTakeThePenBackground) {
  Fed f(6, 2, 100, "abcdef\x1b[1;3H\x1b[44;1m\x1b[K");
  const Row& row = f.m().lines[0];
  EXPECT_EQ(row.At(1).r, static_cast<std::uint32_t>('b'));
  for (int x = 2; x < 6; ++x) {
    EXPECT_EQ(row.At(x).r, 0u);
    EXPECT_EQ(row.At(x).bg, 5u);
    EXPECT_EQ(row.At(x).fl, 0) << "erased cells carry no flags";
  }
}

TEST(ScreenCells, ClusterTableSharesEntries) {
  Fed f(10, 1, 100, "e\xcc\x81 e\xcc\x81 a\xcc\x81");
  EXPECT_EQ(f.m().combs.size(), 2u);
  EXPECT_EQ(f.m().lines[0].At(0).r, f.m().lines[0].At(2).r);
  EXPECT_EQ(f.m().lines[0].At(0).r, kClusterBase);
}

TEST(ScreenCells, ClusterTextIsLimited) {
  std::string input = "e";
  for (int i = 0; i < 40; ++i) input += "\xcc\x81";
  Fed f(10, 1, 100, input);
  // "e" plus 31 two-byte marks is 63 bytes; the 32nd mark would pass 64.
  ASSERT_EQ(f.m().combs.size(), 31u);
  EXPECT_EQ(f.m().combs.back().size(), 63u);
}

TEST(ScreenCells, RepeatIsCapped) {
  Fed f(80, 24, 100000, "x\x1b[70000b");
  CaptureOptions all_lines;
  all_lines.StartHistory = true;
  std::string all = CaptureText(f.m(), all_lines);
  EXPECT_EQ(std::count(all.begin(), all.end(), 'x'), 65537);
}

TEST(ScreenReset, FullResetKeepsScrollbackAndFolderAndClearsTitle) {
  const bool windows = LocalPathStyle() == PathStyle::kWindows;
  Fed f(5, 2, 100,
        std::string("a\r\nb\r\nc\x1b]0;t\x07\x1b]7;") + (windows ? "/c/tmp" : "/tmp") +
            "\x07\x1b[?2004h\x1b[4h\x1b"
            "c");
  EXPECT_EQ(f.m().history.Size(), 1u);
  EXPECT_EQ(f.e.title, "");
  EXPECT_EQ(f.e.cwd, windows ? R"(C:\tmp)" : "/tmp");
  EXPECT_FALSE(f.m().bracketed);
  EXPECT_FALSE(f.m().insert);
  EXPECT_EQ(Picture(f.m()), "|");
}

TEST(ScreenReset, SoftResetKeepsPositionAndBracketedPaste) {
  Fed f(10, 5, 100,
        "\x1b[2;4r\x1b[?6h\x1b[4h\x1b[?1h\x1b=\x1b[?7l\x1b[?25l\x1b[31m\x1b(0\x0e\x1b[?2004h"
        "\x1b[2;3H\x1b[!p");
  const Model& m = f.m();
  EXPECT_FALSE(m.insert || m.origin || m.cursorKeys || m.keypad);
  EXPECT_TRUE(m.autowrap && m.cursorVisible && m.bracketed);
  EXPECT_EQ(m.top, 0);
  EXPECT_EQ(m.bot, 4);
  EXPECT_TRUE(m.pen.IsDefault());
  EXPECT_EQ(m.charsets[0], 'B');
  EXPECT_EQ(m.gl, 0);
  EXPECT_EQ(m.cx, 2);
  EXPECT_EQ(m.cy, 2);
}

TEST(ScreenSaved, RestoreBringsBackRenditionAndCharsets) {
  Fed f(10, 3, 100,
        "\x1b[1;31m\x1b(0\x1b[2;5H\x1b"
        "7\x1b[0m\x1b(B\x1b[H\x1b"
        "8");
  EXPECT_EQ(f.m().pen.fl, kBold);
  EXPECT_EQ(f.m().pen.fg, 2u);
  EXPECT_EQ(f.m().charsets[0], '0');
  EXPECT_EQ(f.m().cx, 4);
  EXPECT_EQ(f.m().cy, 1);
  f.e.parser.Write(
      "\x1b[!p\x1b"
      "8");
  EXPECT_TRUE(f.m().pen.IsDefault()) << "soft reset clears the saved cursor";
  EXPECT_EQ(f.m().cx, 0);
}

struct SgrCase {
  const char* name;
  std::string params;
  std::uint16_t fl;
  std::uint32_t fg;
  std::uint32_t bg;
};

class Sgr : public testing::TestWithParam<SgrCase> {};

TEST_P(Sgr, SetsThePen) {
  const SgrCase& c = GetParam();
  Fed f(10, 1, 0, "\x1b[" + c.params + "m");
  EXPECT_EQ(f.m().pen.fl, c.fl);
  EXPECT_EQ(f.m().pen.fg, c.fg);
  EXPECT_EQ(f.m().pen.bg, c.bg);
}

const SgrCase kSgrCases[] = {
    {"Empty", "1;31m\x1b[", 0, 0, 0},
    {"BoldRed", "0;1;31", kBold, 2, 0},
    {"AllFlags", "1;2;3;4;5;7;8;9;21;53", 0x03FF, 0, 0},
    {"RapidBlinkIsBlink", "6", kBlink, 0, 0},
    {"Palette256", "38;5;196", 0, 197, 0},
    {"PaletteClamped", "38;5;300", 0, 256, 0},
    {"DirectColon", "38:2::255:128:0", 0, DirectColor(255, 128, 0), 0},
    {"DirectColonWithoutSpace", "38:2:255:128:0", 0, DirectColor(255, 128, 0), 0},
    {"DirectSemicolon", "38;2;255;128;0", 0, DirectColor(255, 128, 0), 0},
    {"DirectComponentsClamped", "48;2;300;;7", 0, 0, DirectColor(255, 0, 7)},
    {"DirectIncompleteResetsAndConsumes", "31;38;2;1;1", 0, 0, 0},
    {"IncompleteConsumesRest", "38;2;1;1", 0, 0, 0},
    {"PaletteIncomplete", "31;38;5", 0, 0, 0},
    {"LoneExtendedResets", "31;38", 0, 0, 0},
    {"UnknownSelectorConsumesOne", "38;7;1", kBold, 0, 0},
    {"ColonPalette", "48:5:17", 0, 0, 18},
    {"UnderlineColourDiscarded", "58;5;3;1", kBold, 0, 0},
    {"UnderlineOffByColon", "4;21;4:0", 0, 0, 0},
    {"UnderlineStyleSets", "4:3", kUnderline, 0, 0},
    {"DoubleThenOff", "21;24", 0, 0, 0},
    {"BoldDimOff", "1;2;3;22", kItalic, 0, 0},
    {"FlagsOff", "3;5;7;8;9;53;23;25;27;28;29;55", 0, 0, 0},
    {"BrightColours", "97;100", 0, 16, 9},
    {"BackgroundPalette", "47", 0, 0, 8},
    {"DefaultColours", "31;41;39;49", 0, 0, 0},
    {"EmptyValueIsReset", "1;;3", kItalic, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, Sgr, testing::ValuesIn(kSgrCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The plain form of SGR is read on a path of its own; it must agree with the general reading
// on every body it takes, and leave the rest to it.
TEST(SgrFlat, AgreesWithTheGeneralReading) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += std::to_string(30 + i % 8) + ";";
  const std::string bodies[] = {
      "",           ";",       "0",  "1;;3",     "38;5;196",    "48;2;1;2;3", "38;2;1;1", "31;38;5",
      "99999999;1", "4;24;53", many, many + "1", "38:2::1:2:3", "?1",         "1 ",       "1;2:3"};
  for (const std::string& body : bodies) {
    Attr start{5, 7, kItalic};
    Attr flat = start;
    Attr general = start;
    CsiParams p;
    ParseCSI(body, p);
    ApplySgr(p, general);
    bool taken = ApplyFlatSgr(body, flat);
    bool plain = body.find_first_not_of("0123456789;") == std::string::npos && p.Groups() <= 32;
    EXPECT_EQ(taken, plain) << body;
    if (taken) {
      EXPECT_EQ(flat, general) << body;
    } else {
      EXPECT_EQ(flat, start) << body;
    }
  }
}

TEST(SgrEmpty, NoParametersResetThePen) {
  Fed f(10, 1, 0, "\x1b[1;31m\x1b[m");
  EXPECT_TRUE(f.m().pen.IsDefault());
}

}  // namespace
}  // namespace halvorn::term
