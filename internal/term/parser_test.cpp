#include <gtest/gtest.h>

#include <string>

#include "term/term.h"

namespace halvorn::term {
namespace {

struct PassCase {
  const char* name;
  std::string input;
  std::string output;   // what reaches the clients
  std::string replies;  // what the program gets back
};

class PassThrough : public testing::TestWithParam<PassCase> {};

TEST_P(PassThrough, DecidesWhatReachesClientsAndWhatIsAnswered) {
  const PassCase& c = GetParam();
  Term t(80, 24, 100);
  Feed f = t.Process(c.input);
  EXPECT_EQ(f.Output, c.output);
  EXPECT_EQ(f.Replies, c.replies);
}

const PassCase kPassCases[] = {
    {"CursorReport", "\x1b[3;5H\x1b[6n", "\x1b[3;5H", "\x1b[3;5R"},
    {"DecCursorReport", "\x1b[?6n", "", "\x1b[?1;1R"},
    {"CursorReportInOriginMode", "\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[6n",
     "\x1b[5;10r\x1b[?6h\x1b[2;3H", "\x1b[2;3R"},
    {"StatusReport", "\x1b[5n", "", "\x1b[0n"},
    {"OtherStatusReport", "\x1b[7n", "", ""},
    {"PrimaryAttributes", "\x1b[c", "", "\x1b[?1;2c"},
    {"PrimaryAttributesZero", "\x1b[0c", "", "\x1b[?1;2c"},
    {"PrimaryAttributesNonZero", "\x1b[1c", "", ""},
    {"SecondaryAttributes", "\x1b[>c", "", "\x1b[>84;0;0c"},
    {"SecondaryAttributesWithParameters", "\x1b[>1;2c", "", "\x1b[>84;0;0c"},
    {"TertiaryAttributes", "\x1b[=c", "", ""},
    {"VersionQuery", "\x1b[>q", "", ""},
    {"OtherGreaterMarkerPasses", "\x1b[>4;1m", "\x1b[>4;1m", ""},
    {"LessMarkerPasses", "\x1b[<u", "\x1b[<u", ""},
    {"KeyboardQuery", "\x1b[?u", "", ""},
    {"BracketedModeReport", "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004h", "\x1b[?2004;1$y"},
    {"MouseModeReport", "\x1b[?1006$p", "", "\x1b[?1006;2$y"},
    {"SaveCursorModeReportsUnknown", "\x1b[?1048$p", "", "\x1b[?1048;0$y"},
    {"AltScreenModeReport", "\x1b[?47h\x1b[?1049$p", "\x1b[?47h", "\x1b[?1049;1$y"},
    {"UnknownDecModeReport", "\x1b[?12$p", "", "\x1b[?12;0$y"},
    {"InsertModeReport", "\x1b[4$p", "", "\x1b[4;2$y"},
    {"NewLineModeReport", "\x1b[20h\x1b[20$p", "\x1b[20h", "\x1b[20;1$y"},
    {"OtherAnsiModeReport", "\x1b[12$p", "", "\x1b[12;0$y"},
    {"InputModeAloneWithheld", "\x1b[?9001h", "", ""},
    {"InputModeWithOthersPasses", "\x1b[?9001;1h", "\x1b[?9001;1h", ""},
    {"AltScreenPasses", "\x1b[?1049h", "\x1b[?1049h", ""},
    {"WindowReportWithheld", "\x1b[18t", "", ""},
    {"WindowResizePasses", "\x1b[8;24;80t", "\x1b[8;24;80t", ""},
    {"TitleSetPasses", "\x1b]0;build\x07", "\x1b]0;build\x07", ""},
    {"ColourQueryWithheld", "\x1b]11;?\x07", "", ""},
    {"PaletteQueryWithheld", "\x1b]4;1;?\x1b\\", "", ""},
    {"ColourSetPasses", "\x1b]11;#000000\x07", "\x1b]11;#000000\x07", ""},
    {"ClipboardQueryWithheld", "\x1b]52;c;?\x07", "", ""},
    {"ClipboardSetPasses", "\x1b]52;c;aGk=\x07", "\x1b]52;c;aGk=\x07", ""},
    {"CapabilityQueryWithheld", "\x1bP+q544e\x1b\\", "", ""},
    {"SettingQueryWithheld", "\x1bP$qm\x1b\\", "", ""},
    {"OtherDeviceStringPasses", "\x1bP1$r\x1b\\", "\x1bP1$r\x1b\\", ""},
    {"BelInsideDeviceString", "\x1bP+q\x07x\x1b\\", "", ""},
    {"BelEndsPrivacyMessage", "\x1b^hi\x07", "\x1b^hi\x07", ""},
    {"BadUtf8PassesRaw", "\xc3\x28", "\xc3\x28", ""},
    {"UnfinishedSequenceVanishes", "\x1b[12;3\x1b[H", "\x1b[H", ""},
    {"EscapeCutByEscape",
     "\x1b(\x1b"
     "7",
     "\x1b"
     "7",
     ""},
    {"CancelledSequencePassesRaw", "\x1b[12\x18", "\x1b[12\x18", ""},
    {"SubstitutedOscPassesRaw", "\x1b]0;x\x1a", "\x1b]0;x\x1a", ""},
    {"EscapeSequencePasses", "\x1b(0", "\x1b(0", ""},
    {"OscEndedByOtherEscape", "\x1b]0;t\x1b[H", "\x1b]0;t\x1b[H", ""},
    {"WithheldOscEndedByOtherEscape",
     "\x1b]10;?\x1b"
     "7",
     "\x1b"
     "7",
     ""},
    // Queries that only a real terminal could answer never reach a client.
    {"IdentifyAnsweredAsAttributes", "\x1bZ", "", "\x1b[?1;2c"},
    {"TerminalParametersWithheld", "\x1b[x", "", ""},
    {"GraphicsAttributeQueryWithheld", "\x1b[?1;1;0S", "", ""},
    {"ModifierKeysQueryWithheld", "\x1b[?4m", "", ""},
    {"SpecialColourQueryWithheld", "\x1b]5;1;?\x07", "", ""},
    {"KeyedColourQueryWithheld", "\x1b]21;foreground=?\x07", "", ""},
    {"GraphicsQueryWithheld", "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\", "", ""},
    {"GraphicsTransmitPasses", "\x1b_Ga=T,f=24;AAAA\x1b\\", "\x1b_Ga=T,f=24;AAAA\x1b\\", ""},
    // Controls executed inside a sequence that is withheld or discarded still reach the
    // clients, in order, so their screens move with the model.
    {"ControlInsideWithheldQuery", "\x1b[6\nn", "\n", "\x1b[2;1R"},
    {"ControlInsideDiscardedSequence", "ab\x1b[1\r\x1b[H", "ab\r\x1b[H", ""},
    {"ControlInsideWithheldEscape", "x\x1b\bZ", "x\b", "\x1b[?1;2c"},
    {"ControlBeforeWithheldOsc", "\x1b\r]11;?\x07", "\r", ""},
    {"ControlInsidePassedSequence", "\x1b[2\b;1H", "\x1b[2\b;1H", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, PassThrough, testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, SequenceSplitAcrossWritesContinues) {
  Term t(80, 24, 100);
  std::string all;
  std::string replies;
  for (char c : std::string("\x1b]0;ti\xc3\xa9tle\x07\x1b[6n")) {
    Feed f = t.Process(std::string(1, c));
    all += f.Output;
    replies += f.Replies;
  }
  EXPECT_EQ(all, "\x1b]0;ti\xc3\xa9tle\x07");
  EXPECT_EQ(replies, "\x1b[1;1R");
  EXPECT_EQ(t.Title(), "ti\xc3\xa9tle");
}

TEST(Parser, OverlongOscPassesRawAndRestIsText) {
  Term t(80, 24, 100);
  std::string input = "\x1b]0;" + std::string(2 * 1048576, 'a');
  Feed f = t.Process(input);
  EXPECT_EQ(f.Output, input);
  EXPECT_EQ(t.Title(), "");
  // The sequence is given up after 1048576 bytes; every later byte prints.
  EXPECT_EQ(t.ScreenText().substr(0, 80), std::string(80, 'a'));
}

struct Utf8Case {
  const char* name;
  std::string input;
  std::string screen;
};

class Utf8Framing : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Framing, PrintsOneReplacementPerBadCharacter) {
  const Utf8Case& c = GetParam();
  Term t(20, 1, 0);
  Feed f = t.Process(c.input);
  EXPECT_EQ(f.Output, c.input);
  EXPECT_EQ(t.ScreenText(), c.screen);
}

const Utf8Case kUtf8Cases[] = {
    {"Valid", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    {"TruncatedThenAscii", "\xc3(", "\xef\xbf\xbd("},
    {"StrayContinuation",
     "\x80"
     "a",
     "\xef\xbf\xbd"
     "a"},
    {"Overlong", "\xc0\xaf", "\xef\xbf\xbd"},
    {"Surrogate", "\xed\xa0\x80", "\xef\xbf\xbd"},
    {"AboveMaximum", "\xf5\x80\x80\x80", "\xef\xbf\xbd"},
    {"InvalidLeadByte",
     "\xf8"
     "b",
     "\xef\xbf\xbd"
     "b"},
    {"CutByEscape", "\xe2\x82\x1b[1Cx", "\xef\xbf\xbd x"},
};

INSTANTIATE_TEST_SUITE_P(Table, Utf8Framing, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvorn::term
