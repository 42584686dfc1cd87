#include "pty/wincommand.h"

#include <gtest/gtest.h>

#include <set>

namespace halvorn::pty {
namespace {

// A machine with these files (compared as Windows does, without regard to case).
FileCheck filesOf(std::set<std::string> files) {
  std::set<std::string> lower;
  for (const auto& f : files) {
    std::string l;
    for (char c : f) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower.insert(l);
  }
  return [lower](const std::string& path) {
    std::string l;
    for (char c : path) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.count(l) > 0;
  };
}

const FileCheck kMachine = filesOf({
    R"(C:\Windows\System32\cmd.exe)",
    R"(C:\Windows\System32\where.exe)",
    R"(C:\Tools\build.bat)",
    R"(C:\Tools\run.CMD)",
    R"(C:\Tools\plain)",
    R"(C:\Quoted;Dir\tool.exe)",
    R"(C:\work\bin\helper.exe)",
    R"(C:\work\local.exe)",
    R"(C:\other\local.exe)",
});

TEST(WindowsEnvValue, NamesIgnoreCaseAndTheLastWins) {
  const std::vector<std::string> env = {"Path=a", "X=1", "PATH=b", "=C:=C:\\x", "bad"};
  EXPECT_EQ(WindowsEnvValue(env, "PATH"), "b");
  EXPECT_EQ(WindowsEnvValue(env, "path"), "b");
  EXPECT_EQ(WindowsEnvValue(env, "=C:"), "C:\\x");
  EXPECT_EQ(WindowsEnvValue(env, "bad"), std::nullopt);
  EXPECT_EQ(WindowsEnvValue(env, "Y"), std::nullopt);
}

TEST(WindowsLookPath, FindsByPathAndExtensions) {
  const std::vector<std::string> env = {R"(PATH=C:\Windows\System32;;"C:\Quoted;Dir";C:\Tools)"};
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string dir;
    std::string want;  // "" = the error below
    std::string error;
  };
  const Case cases[] = {
      {"cmd", env, "", R"(C:\Windows\System32\cmd.exe)", ""},
      {"CMD.EXE", env, "", R"(C:\Windows\System32\CMD.EXE)", ""},
      {"build", env, "", R"(C:\Tools\build.bat)", ""},
      {"tool", env, "", R"(C:\Quoted;Dir\tool.exe)", ""},
      {"run", {R"(PATH=C:\Tools)", "PATHEXT=.exe; CMD ;"}, "", R"(C:\Tools\run.cmd)", ""},
      {"build", {R"(PATH=C:\Tools)", "PATHEXT=.EXE"}, "", "", "pty: build: not found on PATH"},
      {"plain", env, "", "", "pty: plain: not found on PATH"},
      {"local", env, R"(C:\work)", "", "pty: local: not found on PATH"},
      {R"(bin\helper)", env, R"(C:\work)", R"(C:\work\bin\helper.exe)", ""},
      {R"(.\local.exe)", env, R"(C:\work)", R"(C:\work\local.exe)", ""},
      {R"(C:\other\local)", env, R"(C:\work)", R"(C:\other\local.exe)", ""},
      {R"(C:\Tools\plain)", env, "", "", R"(pty: C:\Tools\plain: not found)"},
      {R"(C:\Tools\missing)", env, "", "", R"(pty: C:\Tools\missing: not found)"},
      {"cmd",
       {"Path=C:\\nowhere", R"(PATH=C:\Windows\System32)"},
       "",
       R"(C:\Windows\System32\cmd.exe)",
       ""},
  };
  for (const auto& c : cases) {
    auto got = WindowsLookPath(c.name, c.env, c.dir, kMachine);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(WindowsCommandFor, QuotesArgumentsAndRunsBatchFilesUnderTheShell) {
  const std::vector<std::string> env = {R"(PATH=C:\Windows\System32;C:\Tools)"};
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string program, commandLine;
  };
  const Case cases[] = {
      {{"cmd"}, env, R"(C:\Windows\System32\cmd.exe)", "cmd"},
      {{"where", "a b", ""}, env, R"(C:\Windows\System32\where.exe)", R"(where "a b" "")"},
      {{"build.bat", "two words"},
       {R"(PATH=C:\Tools)", R"(ComSpec=C:\Shell\cmd.exe)"},
       R"(C:\Shell\cmd.exe)",
       R"(cmd.exe /d /s /c "C:\Tools\build.bat "two words"")"},
      {{"run", R"(x")"},
       env,
       R"(C:\Windows\System32\cmd.exe)",
       R"(cmd.exe /d /s /c "C:\Tools\run.cmd x\"")"},
  };
  for (const auto& c : cases) {
    auto got = WindowsCommandFor(c.argv, c.env, "", R"(C:\Windows)", kMachine);
    ASSERT_TRUE(got) << c.argv[0] << ": " << got.error().Message();
    EXPECT_EQ(got->program, c.program);
    EXPECT_EQ(got->commandLine, c.commandLine);
  }
  for (const auto& argv : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    auto none = WindowsCommandFor(argv, env, "", R"(C:\Windows)", kMachine);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "pty: no command");
  }
}

}  // namespace
}  // namespace halvorn::pty
