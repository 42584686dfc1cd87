#include "agents/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agents/catalogue_facts_test.h"
#include "agents/lines.h"
#include "base/json.h"

namespace halvorn::agents {
namespace {

TEST(Catalogue, FiveRowsInOrderEachWithAnInstallCommand) {
  std::vector<Spec> all = All();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(catalogueIDs(), (std::vector<std::string>{"claude", "codex", "grok", "kimi", "omp"}));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].ID, catalogueIDs()[i]);
    EXPECT_FALSE(all[i].Install.empty()) << all[i].ID;
    EXPECT_EQ(all[i].Unavailable, "") << all[i].ID;
    EXPECT_EQ(all[i].FullyIntegrated, all[i].ID == "claude");
  }
  EXPECT_EQ(base::WriteJSON(base::ToJson(all[0])),
            R"({"id":"claude","name":"Claude Code","maker":"Anthropic","blurb":"Anthropic's )"
            R"(coding agent. Fully integrated: live status, chat, rooms and delegation.",)"
            R"("install":")" +
                std::string(kClaudeInstall) + R"(","fullyIntegrated":true})");
  EXPECT_EQ(base::WriteJSON(base::ToJson(Spec{"x", "X", "M", "B", "", false, "Not available"})),
            R"({"id":"x","name":"X","maker":"M","blurb":"B","fullyIntegrated":false,)"
            R"("unavailable":"Not available"})");
  // Rows are copies: a caller's change never reaches the next call.
  all[0].Name = "changed";
  EXPECT_EQ(All()[0].Name, "Claude Code");
}

TEST(Phase, EmptyFieldsAreLeftOut) {
  EXPECT_EQ(base::WriteJSON(base::ToJson(Phase{"missing", "", "", ""})), R"({"state":"missing"})");
  EXPECT_EQ(base::WriteJSON(base::ToJson(Phase{"installed", "1.2", "/b/x", ""})),
            R"({"state":"installed","version":"1.2","path":"/b/x"})");
  EXPECT_EQ(base::WriteJSON(base::ToJson(Phase{"installing", "", "", "Starting\xE2\x80\xA6"})),
            "{\"state\":\"installing\",\"line\":\"Starting\xE2\x80\xA6\"}");
}

TEST(ExtraDirs, LinuxKeepsTheHomeFoldersAndMapsTheApplicationFolders) {
  EXPECT_EQ(
      extraDirsFor(DirFacts{false, "/home/ann", "", ""}),
      (std::vector<std::string>{"/home/ann/.local/bin", "/home/ann/.grok/bin",
                                "/home/ann/.kimi-code/bin", "/home/ann/.omp", "/home/ann/.bun/bin",
                                "/home/ann/.npm-global/bin", "/home/ann/.codex/bin"}));
  EXPECT_EQ(
      extraDirsFor(DirFacts{true, R"(C:\Users\u1)", R"(C:\Users\u1\AppData\Local)",
                            R"(C:\Users\u1\AppData\Roaming)"}),
      (std::vector<std::string>{
          R"(C:\Users\u1\.local\bin)", R"(C:\Users\u1\AppData\Local\Programs\OpenAI\Codex\bin)",
          R"(C:\Users\u1\.grok\bin)", R"(C:\Users\u1\.kimi-code\bin)",
          R"(C:\Users\u1\AppData\Local\omp)", R"(C:\Users\u1\.bun\bin)",
          R"(C:\Users\u1\AppData\Roaming\npm)", R"(C:\Users\u1\.codex\bin)"}));
  EXPECT_EQ(searchPathFor("/usr/bin:/bin", {"/h/a", "/h/b"}, false), "/usr/bin:/bin:/h/a:/h/b");
  EXPECT_EQ(searchPathFor("", {"/h/a"}, false), "/h/a");
  EXPECT_EQ(searchPathFor(R"(C:\x)", {R"(C:\y)"}, true), R"(C:\x;C:\y)");
}

// A Windows machine as the launch-script rule sees it: a few files and what they hold.
struct FakeWindows {
  std::map<std::string, std::string> files;
  std::string nodeOnPath;
  std::string comSpec;
  LaunchFacts facts() const {
    return LaunchFacts{true, comSpec,
                       [this](const std::string& p) -> std::optional<std::string> {
                         auto it = files.find(p);
                         if (it == files.end()) return std::nullopt;
                         return it->second;
                       },
                       [this](const std::string& p) { return files.count(p) > 0; },
                       [this](std::string_view) { return nodeOnPath; }};
  }
};

TEST(Command, NpmLaunchScriptsRunTheirEntryWithNode) {
  const std::string cmd = R"(C:\npm\codex.cmd)";
  const std::string script = R"(C:\npm\node_modules\pkg\bin\cli.js)";
  const std::string launcher =
      "@ECHO off\r\nSETLOCAL\r\n\"%_prog%\"  \"%dp0%\\node_modules\\pkg\\bin\\cli.js\" %*\r\n";
  struct Case {
    std::string name;
    FakeWindows machine;
    std::vector<std::string> want;
  };
  const std::string cmdExe = R"(C:\Windows\System32\cmd.exe)";
  const std::vector<Case> cases = {
      {"node beside the script",
       {{{cmd, launcher}, {script, ""}, {R"(C:\npm\node.exe)", ""}}, R"(C:\nodejs\node.exe)", ""},
       {R"(C:\npm\node.exe)", script}},
      {"node from the search path",
       {{{cmd, launcher}, {script, ""}}, R"(C:\nodejs\node.exe)", ""},
       {R"(C:\nodejs\node.exe)", script}},
      {"no node anywhere", {{{cmd, launcher}, {script, ""}}, "", ""}, {cmdExe, "/d", "/c", cmd}},
      {"entry missing",
       {{{cmd, launcher}}, R"(C:\nodejs\node.exe)", ""},
       {cmdExe, "/d", "/c", cmd}},
      {"no npm pattern",
       {{{cmd, "@echo off\r\nnode cli.js %*\r\n"}}, "node", R"(D:\cmd.exe)"},
       {R"(D:\cmd.exe)", "/d", "/c", cmd}},
      {"unreadable", {{}, "node", ""}, {cmdExe, "/d", "/c", cmd}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandFor(cmd, c.machine.facts()), c.want) << c.name;
  }
  FakeWindows any{{}, "", ""};
  EXPECT_EQ(commandFor(R"(C:\tools\x.BAT)", any.facts()),
            (std::vector<std::string>{cmdExe, "/d", "/c", R"(C:\tools\x.BAT)"}));
  for (std::string plain : {R"(C:\bin\codex.exe)", R"(C:\bin.cmd\codex)", R"(C:\bin\codex)"}) {
    EXPECT_EQ(commandFor(plain, any.facts()), std::vector<std::string>{plain}) << plain;
  }
  EXPECT_EQ(commandFor("/usr/bin/codex.cmd", LaunchFacts{}),
            std::vector<std::string>{"/usr/bin/codex.cmd"});
}

TEST(VersionNumber, NumberElseTheTextCutElseInstalled) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"codex-cli 0.46.0", "0.46.0"},
      {"2.1.14 (Claude Code)", "2.1.14"},
      {"omp v0.9.3-beta.2 linux", "0.9.3-beta.2"},
      {"kimi, version 1.2", "1.2"},
      {"v10.20+build.7 rest", "10.20+build.7"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"build abcdefghijklmnopqrstuvwxyz", "build abcdefghijklmnopqr"},
      {"  short  ", "short"},
      {"", "installed"},
      {" \t ", "installed"},
      {"\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95"
       "\xE2\x98\x95\xE2\x98\x95",
       "\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95"
       "\xE2\x98\x95"},
      {"x\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95"
       "\xE2\x98\x95",
       "x\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95"
       "\xE2\x98"},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionNumber(c.in), c.want) << c.in;
  // A cut through a character still makes valid JSON.
  EXPECT_EQ(
      base::WriteJSON(base::Json(VersionNumber(cases.back().in))),
      "\"x\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95"
      "\xEF\xBF\xBD\"");
  EXPECT_EQ(versionLine("codex-cli 0.46.0\r\nsecond line\n"), "codex-cli 0.46.0");
  EXPECT_EQ(versionLine("a\rb"), "ab");
  EXPECT_EQ(versionLine(""), "");
}

TEST(MergeScan, InstallsKeepTheirPhasesAndFailuresOutliveMissing) {
  const Phase missing{"missing", "", "", ""};
  const Phase installed{"installed", "1.0", "/b/x", ""};
  struct Case {
    std::string name;
    std::optional<Phase> before;
    Phase found, want;
  };
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, missing, missing},
      {"queued stays", Phase{"queued", "", "", ""}, installed, Phase{"queued", "", "", ""}},
      {"installing stays", Phase{"installing", "", "", "50%"}, installed,
       Phase{"installing", "", "", "50%"}},
      {"failed stays failed while missing", Phase{"failed", "", "", "why"}, missing,
       Phase{"failed", "", "", "why"}},
      {"failed becomes installed", Phase{"failed", "", "", "why"}, installed, installed},
      {"installed becomes missing", installed, missing, missing},
      {"unavailable replaced", Phase{"unavailable", "", "", "no"}, installed, installed},
  };
  for (const auto& c : cases) {
    PhaseTable table;
    if (c.before) table["x"] = *c.before;
    table["other"] = installed;
    mergeScan(table, {{"x", c.found}});
    EXPECT_EQ(table["x"], c.want) << c.name;
    EXPECT_EQ(table["other"], installed) << c.name;
  }
}

TEST(FailureReason, InstallerVerdictThenLastLogLine) {
  EXPECT_EQ(failureReason("grok", true, "done\n"),
            "Installed, but `grok` isn't found on your PATH yet.");
  EXPECT_EQ(failureReason("grok", false, "a\n  npm ERR! code E404  \n\n"), "npm ERR! code E404");
  EXPECT_EQ(failureReason("grok", false, " \n"), "The installer failed.");
  EXPECT_EQ(failureReason("grok", false, ""), "The installer failed.");
}

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  LineSplitter s([&](std::string line) { lines.push_back(std::move(line)); });
  for (const auto& c : chunks) s.Feed(c);
  s.Finish();
  return lines;
}

TEST(LineSplitter, CarriageReturnsAndLineFeedsEachEndALine) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::vector<std::string> chunks;
    Lines want;
  };
  const std::vector<Case> cases = {
      {{"50%\r75%\r100%\n"}, {"50%", "75%", "100%"}},
      {{"a\r\nb\n\n\nc"}, {"a", "b", "c"}},
      {{"do", "wnl", "oad\r", "ed\n"}, {"download", "ed"}},
      {{"\x1b[1;32madded\x1b[0m 3 packages\x1b[?25l\n"}, {"added 3 packages"}},
      {{"\x1b[2K\r  spinning \x1b[1G\n"}, {"spinning"}},
      {{"\x1b]0;title\x07kept\x1b[!p\n"}, {"\x1b]0;title\x07kept\x1b[!p"}},
      {{"  \t \n\r"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.want) << c.chunks[0];
}

TEST(LineSplitter, ALineOverTheLimitEndsSplittingButEverythingIsAccepted) {
  std::string atLimit(kMaxInstallerLine, 'a');
  EXPECT_EQ(split({"x\n", atLimit, "\ny\n"}), (std::vector<std::string>{"x", atLimit, "y"}));

  std::vector<std::string> lines;
  LineSplitter s([&](std::string line) { lines.push_back(std::move(line)); });
  s.Feed("first\n");
  s.Feed(std::string(kMaxInstallerLine, 'b'));
  s.Feed("b");
  EXPECT_TRUE(s.Overflowed());
  s.Feed("\nafter\n");
  s.Finish();
  EXPECT_EQ(lines, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace halvorn::agents
