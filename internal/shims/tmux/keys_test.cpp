#include "shims/tmux/keys.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "shims/tmux/recorder_test.h"

namespace halvorn::shims {
namespace {

using Words = std::vector<std::string>;

TEST(TmuxKeys, KeyNamesAndText) {
  const std::pair<std::string, bool> cases[] = {
      {"C-c", true},   {"^C", true},         {"M-x", true},          {"F12", true},
      {"f24", true},   {"kp5", true},        {"KPEnter", true},      {"0x1b", true},
      {"q", true},     {"\xc3\xa9", true},   {"C-M-Left", true},     {"S-Tab", true},
      {"any", true},   {"0xffffffff", true}, {"0X1B", false},        {"hello", false},
      {"0x", false},   {"0x1g", false},      {"0x100000000", false}, {"F25", false},
      {"C-", false},   {"^CC", false},       {"C-xy", false},        {"", false},
      {"\xff", false}, {"ls -la", false},
  };
  for (const auto& [w, want] : cases) EXPECT_EQ(IsKeyName(w), want) << w;
}

std::vector<std::string> planText(const Words& args) {
  std::vector<std::string> out;
  for (const KeySend& s : planKeys(args)) {
    out.push_back((s.literal ? "L " : "K ") + base::Join(s.keys, "|"));
  }
  return out;
}

TEST(TmuxKeys, RunsAndNamesThePaneHostCannotEncode) {
  const std::pair<Words, Words> cases[] = {
      {{"ls -la", "Enter"}, {"L ls -la", "K Enter"}},
      {{"a", "b", "", "echo", "hi", "C-c"}, {"K a|b", "L echo|hi", "K C-c"}},
      {{"0x1b", "0x41", "KP5", "kp/", "KPEnter", "KP."}, {"L \x1b|A|5|/|\n|."}},
      {{"0xe9", "0x263a"}, {"L \xc3\xa9|\xe2\x98\xba"}},
      {{"0xd800", "0x110000", "M-0xd800"}, {"L 0xd800|0x110000|M-0xd800"}},
      {{"M-0x41", "C-KP5", "Up"}, {"K M-A|C-5|Up"}},
      {{"F13", "Any", "x", "KP1"}, {"K F13|Any|x", "L 1"}},
      {{""}, {}},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(planText(args), want) << base::Join(args, " ");
}

TEST(TmuxKeys, HexAndRepeatCounts) {
  EXPECT_EQ(*hexKeys(Words{"1b", "5b41"}), "\x1b[A");
  EXPECT_EQ(*hexKeys(Words{"0x7"}), "\x07");
  EXPECT_EQ(*hexKeys(Words{"0X0a", ""}), "\n");
  for (const char* bad : {"zz", "0xg1", "1 2"}) {
    auto r = hexKeys(Words{bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("invalid key: ")) << r.error().Message();
  }
  EXPECT_EQ(hexKeys(Words{"ZZ"}).error().Message(), "invalid key: zz");
  EXPECT_EQ(hexKeys(Words{"abc"}).value(), "\x0a\xbc");
  EXPECT_EQ(*repeatCount("3"), 3);
  for (const char* bad : {"0", "-1", "abc", "", "3x"}) {
    ASSERT_FALSE(repeatCount(bad)) << bad;
    EXPECT_EQ(repeatCount(bad).error().Message(), "repeat count invalid");
  }
}

TEST(TmuxKeys, SendKeysCommand) {
  struct SendCase {
    Words args;
    int status;
    std::string err;
    Words calls;
  };
  const SendCase cases[] = {
      {{"send-keys", "-t", "1", "echo hi", "Enter"}, 0, "", {"send 1 L echo hi", "send 1 K Enter"}},
      {{"send-keys", "-t", "1", "-l", "Enter", ""}, 0, "", {"send 1 L Enter"}},
      {{"send-keys", "-t", "1", "-N", "3", "x"}, 0, "", {"send 1 K x", "send 1 K x", "send 1 K x"}},
      {{"send-keys", "-t", "1", "-N", "0", "x"}, 1, "repeat count invalid\n", {}},
      {{"send-keys", "-t", "1", "-H", "1b", "5b41"}, 0, "", {"send 1 L \x1b[A"}},
      {{"send-keys", "-t", "1", "-H", "zz"}, 1, "invalid key: zz\n", {}},
      {{"send-keys", "-t", "1", "-R"}, 0, "", {}},
      {{"send-keys", "-t", "1", "-X", "cancel"}, 1, "not in a mode\n", {}},
      {{"send-keys", "-t", "9", "x"}, 1, "can't find pane: 9\n", {}},
      {{"send-keys", "x"}, 0, "", {"send 0 K x"}},
  };
  for (const auto& c : cases) {
    RecordingClient fc;
    fc.windows = {window(0, "zero", true), window(1, "one")};
    TestRun t(&fc);
    EXPECT_EQ(t.r.main(c.args), c.status) << base::Join(c.args, " ");
    EXPECT_EQ(t.err.text, c.err) << base::Join(c.args, " ");
    EXPECT_EQ(fc.calls, c.calls) << base::Join(c.args, " ");
  }
  RecordingClient fc;
  fc.windows = {window(0, "zero", true)};
  fc.failSend = true;
  TestRun t(&fc);
  EXPECT_EQ(t.r.main(Words{"send-keys", "-N", "3", "x"}), 1);
  EXPECT_EQ(t.err.text, "window's program has exited\n");
  EXPECT_EQ(fc.calls.size(), 1u) << "the first failure stops the repetitions";
}

}  // namespace
}  // namespace halvorn::shims
