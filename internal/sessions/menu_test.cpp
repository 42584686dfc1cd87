#include <gtest/gtest.h>

#include "base/strings.h"
#include "sessions/typing.h"

namespace halvorn::sessions {
namespace {

// A screen drawn as a picture: one string per line, joined with line feeds.
std::string picture(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// `n` drawn lines below whatever comes first.
std::string linesBelow(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\nline " + std::to_string(i);
  return out;
}

TEST(MenuOpen, MarkersAndPatternsInTheLastThirtyLines) {
  struct Case {
    const char* name;
    std::string screen;
    bool open;
  } cases[] = {
      {"prompt only", picture({"claude ready", "> "}), false},
      {"empty screen", "", false},
      {"pointer before a numbered entry",
       picture({"Do you want to make this edit?", "❯ 1. Yes", "  2. No"}), true},
      {"triangle pointer with blanks before ')'", picture({"pick one", "▶   12) twelve"}), true},
      {"pointer without a number", picture({"❯ Yes"}), false},
      {"number without a pointer", picture({"1. Yes", "2. No"}), false},
      {"filled radio", picture({"Model", "  1 (●) sonnet", "  2 (○) opus"}), true},
      {"hollow radio alone", picture({"3 (○) haiku"}), true},
      {"radio without parentheses", picture({"1 ● sonnet"}), false},
      {"radio with two blanks", picture({"1  (●) sonnet"}), false},
      {"marker in upper case", picture({"Some dialog", "ESC TO CANCEL"}), true},
      {"marker in mixed case", picture({"Press Enter To Continue…"}), true},
      {"arrows", picture({"↑/↓ to move"}), true},
      {"arrows without slash", picture({"↑↓ navigate"}), true},
      {"return symbol", picture({"↵ Confirm"}), true},
      {"trust question", picture({"Enter or Y to trust this folder"}), true},
      {"ctrl-c cancel", picture({"Ctrl+C:Cancel"}), true},
      {"last marker of the list", picture({"Up/Down navigate"}), true},
      {"marker as line 30 from the end", "esc to cancel" + linesBelow(29), true},
      {"marker as line 31 from the end", "esc to cancel" + linesBelow(30), false},
      {"pointer as line 31 from the end", "❯ 1. Yes" + linesBelow(30), false},
      {"marker below an old one that scrolled away",
       "esc to cancel" + linesBelow(40) + "\nenter to select", true},
      // Blank rows under the last drawn line are no lines of text.
      {"dialog at the top of an empty 50-row screen",
       "Edit app.py?\n❯ 1. Yes\n  2. No" + std::string(47, '\n'), true},
      {"marker above 30 lines and blank rows",
       "esc to cancel" + linesBelow(30) + std::string(19, '\n') + "   ", false},
      {"near miss", picture({"escape to cancel", "enter  to select"}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MenuOpen(c.screen), c.open) << c.name;
  }
}

TEST(MenuOpen, ToleratesInvalidUTF8AndUpperCaseBeyondASCII) {
  // Ä lower-cases to ä; a broken byte next to a marker does not hide it.
  EXPECT_TRUE(MenuOpen("\xff\xfe ESC TO CLOSE \xc3"));
  EXPECT_FALSE(MenuOpen("\xe2\x9d"));  // the first two bytes of ❯ only
  EXPECT_TRUE(MenuOpen("ÄÖ\n❯ 2. Nein"));
}

TEST(CompletionSafe, AppendsABlankOnlyAfterAnOpenLastWord) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"/compact", "/compact"},
      {"@file.txt", "@file.txt"},
      {"look at @src/main.cpp", "look at @src/main.cpp "},
      {"list /tmp", "list /tmp "},
      {"echo $HOME", "echo $HOME "},
      {"open docs/readme.md", "open docs/readme.md "},
      {"fix the bug", "fix the bug"},
      {"ends in a blank /tmp ", "ends in a blank /tmp "},
      {"ends in a line end /tmp\n", "ends in a line end /tmp\n"},
      {"ends in CR /tmp\r", "ends in CR /tmp\r"},
      {"ends in a no-break space /tmp\u00a0", "ends in a no-break space /tmp\u00a0"},
      {"words split by an ideographic space\u3000/tmp",
       "words split by an ideographic space\u3000/tmp "},
      {"line one\r\n/tmp", "line one\r\n/tmp "},
      {"a 50/50 chance", "a 50/50 chance"},  // the last word decides
      {"a chance of 50/50", "a chance of 50/50 "},
      {"  /compact", "  /compact"},  // still one word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompletionSafe(c.in), c.want) << base::ReplaceAll(c.in, "\n", "\\n");
  }
}

TEST(ParsePaneTarget, ShapesThatParseAndShapesThatDoNot) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"ref": {"index": {"_0": 2}}})", true},
      {R"({"ref": {"windowID": {"_0": "@3"}}, "expectDisplay": "X"})", true},
      {R"({"ref": {"worktree": {"_0": "feat"}}, "foreground": {"shell": {}}})", true},
      {R"({"ref": {"index": null}})", true},
      {R"({"ref": {"index": {}}, "expectWindowID": null, "unknown": 1})", true},
      {R"({"ref": {"bogus": {"_0": 1}}})", true},  // parses, resolves to no window
      {R"({})", false},
      {R"(null)", false},
      {R"({"ref": {}})", false},
      {R"({"ref": {"index": {"_0": 1}, "windowID": {"_0": "@1"}}})", false},
      {R"({"ref": {"index": 2}})", false},
      {R"({"ref": [1]})", false},
      {R"({"ref": {"index": {"_0": 1}}, "expectDisplay": 5})", false},
      {R"({"ref": {"index": {"_0": 1}}, "foreground": "shell"})", false},
      {R"("index")", false},
      {R"([{"ref": {"index": {"_0": 1}}}])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePaneTarget(base::ParseJSON(c.json)).has_value(), c.ok) << c.json;
  }
  auto t = ParsePaneTarget(base::ParseJSON(
      R"({"ref": {"index": {"_0": 2}}, "expectDisplay": "X", "expectDisplayAlt": "Y",
          "foreground": {"shell": false}})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ExpectDisplay, "X");
  EXPECT_EQ(t->ExpectDisplayAlt, "Y");
  EXPECT_FALSE(t->ExpectWorktree);
  EXPECT_TRUE(t->WantsShell()) << "any value under \"shell\" asks for a shell";
  EXPECT_FALSE(ParsePaneTarget(base::ParseJSON(R"({"ref": {"index": {"_0": 2}},
                                                  "foreground": {"agent": true}})"))
                   ->WantsShell());
}

TEST(ResolveTarget, EachRefKindAndNoDefaultWindow) {
  std::vector<panes::Window> windows(4);
  const char* trees[] = {"", "feat", "", "feat"};
  for (int i = 0; i < 4; ++i) {
    windows[i].Index = i;
    windows[i].ID = "@" + std::to_string(10 + i);
    if (*trees[i]) windows[i].Options["@worktree"] = trees[i];
  }
  windows.erase(windows.begin() + 2);  // indices 0, 1, 3
  struct Case {
    const char* ref;
    int64_t want;
  } cases[] = {
      {R"({"index": {"_0": 3}})", 3},
      {R"({"index": {"_0": 1.9}})", 1},
      {R"({"index": {"_0": -0.5}})", 0},
      {R"({"index": {"_0": 2}})", -1},
      {R"({"index": {"_0": -1}})", -1},
      {R"({"index": {"_0": 1e300}})", -1},
      {R"({"index": {"_0": "0"}})", -1},
      {R"({"index": {}})", -1},
      {R"({"index": null})", -1},
      {R"({"windowID": {"_0": "@11"}})", 1},
      {R"({"windowID": {"_0": "@12"}})", -1},
      {R"({"windowID": {"_0": 11}})", -1},
      {R"({"worktree": {"_0": "feat"}})", 3},
      {R"({"worktree": {"_0": "main"}})", -1},
      {R"({"worktree": {"_0": ""}})", -1},
      {R"({"worktree": {"_0": 0}})", -1},
      {R"({"worktree": {}})", -1},
      {R"({"name": {"_0": 0}})", -1},
  };
  for (const auto& c : cases) {
    auto t = ParsePaneTarget(base::ParseJSON(std::string(R"({"ref": )") + c.ref + "}"));
    ASSERT_TRUE(t) << c.ref;
    EXPECT_EQ(resolveTarget(windows, *t), c.want) << c.ref;
  }
}

}  // namespace
}  // namespace halvorn::sessions
