#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/strings.h"
#include "shims/tmux/command.h"
#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {
namespace {

using Words = std::vector<std::string>;

std::string markerPath(const std::string& name) {
  return testDataDir() + "/logs/shim-gaps/" + name;
}

TEST(TmuxParse, VocabularyAndRegistryAreTmuxs) {
  auto vocab = vocabulary();
  EXPECT_EQ(vocab.size(), 90u);
  std::set<std::string_view> names, aliases;
  for (const VocabRow& row : vocab) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    if (!row.alias.empty()) {
      EXPECT_TRUE(aliases.insert(row.alias).second) << row.alias;
    }
  }

  auto reg = registry();
  EXPECT_EQ(reg.size(), 25u);
  EXPECT_TRUE(std::adjacent_find(reg.begin(), reg.end(),
                                 [](auto& a, auto& b) { return a.name >= b.name; }) == reg.end())
      << "the registry must stay sorted by name";
  for (const CommandSpec& spec : reg) {
    EXPECT_TRUE(names.contains(spec.name)) << spec.name;
    EXPECT_EQ(registryFind(spec.name), &spec);
    EXPECT_NE(spec.run, nullptr) << spec.name;
  }
  EXPECT_EQ(registryFind("split-window"), nullptr);
  EXPECT_EQ(registryFind("set-option")->run, registryFind("set-window-option")->run);
  EXPECT_EQ(registryFind("show-options")->run, registryFind("show-window-options")->run);
}

TEST(TmuxParse, SplitCommandsAtSemicolons) {
  struct SplitCase {
    Words in;
    std::vector<Words> want;
  };
  const SplitCase cases[] = {
      {{"list-windows", ";", "list-panes"}, {{"list-windows"}, {"list-panes"}}},
      {{"list-windows;"}, {{"list-windows"}}},
      {{"send-keys", "\\;", "x"}, {{"send-keys", ";", "x"}}},
      {{"send-keys", "a\\;"}, {{"send-keys", "a;"}}},
      {{";", ";", "list-windows"}, {{}, {}, {"list-windows"}}},
      {{"lsw", ";"}, {{"lsw"}}},
      {{"display", "x;", "lsw"}, {{"display", "x"}, {"lsw"}}},
      {{"a", ";;", "b"}, {{"a", ";"}, {"b"}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitCommands(c.in), c.want) << base::Join(c.in, " ");
  }
}

TEST(TmuxParse, FindCommandByAliasExactNameOrUniquePrefix) {
  struct FindCase {
    std::string word, want;
  };
  const FindCase cases[] = {
      {"lsw", "list-windows"},
      {"list-w", "list-windows"},
      {"list-windows", "list-windows"},
      {"last", "last-window"},
      {"has-session", "has-session"},
      {"kill-ses", "kill-session"},
      {"kill-ser", "kill-server"},
      {"splitw", "split-window"},
      {"display", "display-message"},
      {"set", "set-option"},
      {"setw", "set-window-option"},
      {"show", "show-options"},
      {"new", "new-session"},
      {"start", "start-server"},
      {"list",
       "ambiguous command: list, could be: list-buffers, list-clients, list-commands, "
       "list-keys, list-panes, list-sessions, list-windows"},
      {"kill-s", "ambiguous command: kill-s, could be: kill-server, kill-session"},
      {"frobnicate", "unknown command: frobnicate"},
      {"LSW", "unknown command: LSW"},
  };
  for (const auto& c : cases) {
    auto got = findCommand(c.word);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.word;
  }
  auto all = findCommand("");
  ASSERT_FALSE(all);
  std::string listed = all.error().Message();
  EXPECT_TRUE(listed.starts_with("ambiguous command: , could be: attach-session, bind-key,"));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 90);
}

TEST(TmuxParse, GetoptFlagsValuesAndCounts) {
  struct GetoptCase {
    std::string command;
    Words rest;
    std::string want;  // flags and arguments, or the error
  };
  auto show = [](const CommandArgs& a) {
    std::string s;
    for (const auto& [letter, values] : a.flags) {
      s += std::string(1, letter) + "=" + base::Join(values, ",") + " ";
    }
    return s + "[" + base::Join(a.args, ",") + "]";
  };
  const GetoptCase cases[] = {
      {"send-keys", {"-t", "1", "--", "-l"}, "t=1 [-l]"},
      {"send-keys", {"-lt1", "x"}, "l= t=1 [x]"},
      {"send-keys", {"-t", "a", "-t", "b", "x", "-l"}, "t=a,b [x,-l]"},
      {"send-keys", {"-", "x"}, "[-,x]"},
      {"send-keys", {"-lR", "-N3"}, "N=3 R= l= []"},
      {"send-keys", {"-ll"}, "l=, []"},
      {"send-keys", {"-t"}, "command send-keys: -t expects an argument"},
      {"send-keys", {"-lt"}, "command send-keys: -t expects an argument"},
      {"list-windows", {"-z"}, "command list-windows: unknown flag -z"},
      {"list-windows", {"-a:"}, "command list-windows: unknown flag -:"},
      {"list-windows", {"-\xc3\xa9"}, "command list-windows: unknown flag -\xc3\xa9"},
      {"list-windows", {"extra"}, "command list-windows: too many arguments (need at most 0)"},
      {"list-windows", {"--", "x"}, "command list-windows: too many arguments (need at most 0)"},
      {"list-windows", {"-F", "#{window_id}", "-a"}, "F=#{window_id} a= []"},
      {"load-buffer", {}, "command load-buffer: too few arguments (need at least 1)"},
      {"load-buffer", {"-"}, "[-]"},
      {"display-message",
       {"-p", "a", "b"},
       "command display-message: too many arguments (need at most 1)"},
      {"set-option", {"-g", "@x", "1"}, "g= [@x,1]"},
      {"set-option", {}, "command set-option: too few arguments (need at least 1)"},
      {"start-server", {"-x"}, "command start-server: unknown flag -x"},
      {"new-session", {"-d", "-s", "S", "sh", "-c", "true"}, "d= s=S [sh,-c,true]"},
  };
  for (const auto& c : cases) {
    auto got = getopt(*registryFind(c.command), c.rest);
    EXPECT_EQ(got ? show(*got) : got.error().Message(), c.want)
        << c.command << " " << base::Join(c.rest, " ");
    if (got) {
      EXPECT_EQ(got->name, c.command);
    }
  }
}

TEST(TmuxParse, ListIsParsedWholeAndMarksOnlyUnknownWords) {
  panes::testing::FakePanes fc;
  struct ListCase {
    Words in;
    std::string want;  // the commands parsed, or the error
    std::string marker;
  };
  const ListCase cases[] = {
      {{"lsw", ";", "list-w", ";", "list-windows"}, "list-windows list-windows list-windows", ""},
      {{";", ";", "lsw"}, "list-windows", ""},
      {{"list-windows", ";", "bogus"}, "unknown command: bogus", "tmux-bogus"},
      {{"splitw", "-h"}, "unknown command: split-window", "tmux-split-window"},
      {{"choose-tree"}, "unknown command: choose-tree", "tmux-choose-tree"},
      {{"a b/c"}, "unknown command: a b/c", "tmux-a_b_c"},
      {{"list"},
       "ambiguous command: list, could be: list-buffers, list-clients, list-commands, "
       "list-keys, list-panes, list-sessions, list-windows",
       ""},
      {{"lsw", "-z", ";", "nope"}, "command list-windows: unknown flag -z", ""},
  };
  for (const auto& c : cases) {
    TestRun t(&fc);
    auto got = parseList(c.in);
    std::string seen;
    if (got) {
      for (const auto& p : *got) seen += (seen.empty() ? "" : " ") + p.args.name;
    }
    EXPECT_EQ(got ? seen : got.error().Message(), c.want) << base::Join(c.in, " ");
    if (!c.marker.empty()) {
      EXPECT_TRUE(std::filesystem::exists(markerPath(c.marker))) << c.marker;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(markerPath("tmux-nope")));
  EXPECT_FALSE(std::filesystem::exists(markerPath("tmux-list")));
  EXPECT_EQ(fc.Count("list"), 0) << "parsing never asks the pane host";
}

}  // namespace
}  // namespace halvorn::shims
