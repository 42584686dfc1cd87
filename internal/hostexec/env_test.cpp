#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "base/strings.h"
#include "hostexec/rules.h"
#include "hostexec/testdirs.h"
#include "paths/paths.h"

namespace halvorn::hostexec {
namespace {

namespace fs = std::filesystem;

TEST(EnvListTest, SetAndDeleteFollowThePlatformsNameRule) {
  const EnvList base{"a=1", "B=2", "noequals", "=C:=C:\\x"};
  struct Case {
    const char* what;
    bool fold;
    EnvList want;
    std::function<void(EditedEnv&)> edit;
  } cases[] = {
      {"read drops entries without a name", true, {"a=1", "B=2"}, [](EditedEnv&) {}},
      {"folded set keeps place and spelling",
       true,
       {"a=1", "B=3"},
       [](EditedEnv& l) { l.set("b", "3"); }},
      {"folded delete", true, {"a=1"}, [](EditedEnv& l) { l.del("b"); }},
      {"exact set appends another name",
       false,
       {"a=1", "B=2", "b=3"},
       [](EditedEnv& l) { l.set("b", "3"); }},
      {"exact delete of another name changes nothing",
       false,
       {"a=1", "B=2"},
       [](EditedEnv& l) { l.del("b"); }},
      {"exact delete", false, {"B=2"}, [](EditedEnv& l) { l.del("a"); }},
      {"a later duplicate replaces the value in place",
       false,
       {"a=9", "B=2"},
       [](EditedEnv& l) { l.set("a", "9"); }},
      {"values may hold =", false, {"a=x=y", "B=2"}, [](EditedEnv& l) { l.set("a", "x=y"); }},
  };
  for (const auto& c : cases) {
    EditedEnv l(base, c.fold);
    c.edit(l);
    EXPECT_EQ(l.entries(), c.want) << c.what;
  }
  // A name read twice keeps its first place and spelling and takes its last value.
  EXPECT_EQ(EditedEnv({"a=1", "B=2", "A=3", "b=4"}, true).entries(), (EnvList{"a=3", "B=4"}));
  EXPECT_EQ(EditedEnv({"a=1", "B=2", "A=3", "a=4"}, false).entries(),
            (EnvList{"a=4", "B=2", "A=3"}));
  EXPECT_EQ(EditedEnv(base, true).get("A"), "1");
  EXPECT_EQ(EditedEnv(base, false).get("A"), "");
  EXPECT_EQ(EditedEnv({"Ä=1"}, true).get("ä"), "1");
}

TEST(EnvListTest, PublicOperationsAreExactHere) {
  EnvList env{"PATH=/bin", "Path=/x"};
  EXPECT_EQ(EnvGet(env, "PATH"), "/bin");
  EXPECT_EQ(EnvGet(env, "path"), "");
  EXPECT_EQ(EnvSet(env, "PATH", "/usr/bin"), (EnvList{"PATH=/usr/bin", "Path=/x"}));
  EXPECT_EQ(EnvDel(env, "Path"), (EnvList{"PATH=/bin"}));
}

EnvFacts windowsFacts() {
  return EnvFacts{true,
                  "C:\\D\\bin",
                  "/c/Users/u1",
                  "C:\\D\\bin\\bash-env.sh",
                  "C:\\D\\bin\\tandrel-halvorn.exe",
                  "C:\\D\\control.sock"};
}

EnvFacts linuxFacts() {
  return EnvFacts{false,
                  "/d/bin",
                  "/home/u1",
                  "/d/bin/bash-env.sh",
                  "/d/bin/tandrel-halvorn",
                  "/d/control.sock"};
}

TEST(CommandEnvTest, TableInOrderWithInheritedNamesInPlace) {
  const Shell git{"C:\\Git\\usr\\bin\\bash.exe", "C:\\Git\\bin\\bash.exe", "C:\\Git"};
  const Shell sys{"/usr/bin/bash", "/usr/bin/bash", ""};
  struct Case {
    const char* what;
    EnvFacts facts;
    EnvList inherited;
    std::optional<Shell> shell;
    EnvList want;
  } cases[] = {
      {"windows with a Git root",
       windowsFacts(),
       {"Path=C:\\x", "MSYSTEM=MSYS", "LANG=C", "TMUX=/t,1,0", "Other=1"},
       git,
       {"Path=C:\\D\\bin;C:\\Git\\usr\\bin;C:\\Git\\mingw64\\bin;C:\\x", "MSYSTEM=MSYS", "LANG=C",
        "Other=1", "HOME=/c/Users/u1", "MSYS=winsymlinks:nativestrict", "MSYS_NO_PATHCONV=1",
        "MSYS2_ARG_CONV_EXCL=*", "CHERE_INVOKING=1", "BASH_ENV=C:\\D\\bin\\bash-env.sh",
        "TANDREL_GIT_BASH=C:\\Git\\usr\\bin\\bash.exe",
        "CLAUDE_CODE_GIT_BASH_PATH=C:\\Git\\bin\\bash.exe", "TERM=xterm-256color",
        "TANDREL_HALVORN=C:\\D\\bin\\tandrel-halvorn.exe", "TANDREL_CONTROL=C:\\D\\control.sock"}},
      {"windows without a shell, empty MSYSTEM and LANG",
       windowsFacts(),
       {"MSYSTEM=", "lang="},
       std::nullopt,
       {"MSYSTEM=MINGW64", "lang=en_US.UTF-8", "HOME=/c/Users/u1", "MSYS=winsymlinks:nativestrict",
        "MSYS_NO_PATHCONV=1", "MSYS2_ARG_CONV_EXCL=*", "CHERE_INVOKING=1",
        "BASH_ENV=C:\\D\\bin\\bash-env.sh", "PATH=C:\\D\\bin", "TERM=xterm-256color",
        "TANDREL_HALVORN=C:\\D\\bin\\tandrel-halvorn.exe", "TANDREL_CONTROL=C:\\D\\control.sock"}},
      {"linux: exact names, ':' lists, no root folders",
       linuxFacts(),
       {"HOME=/old", "PATH=/usr/bin:/bin", "Path=kept", "TMUX=/t,1,0", "LANG="},
       sys,
       {"HOME=/home/u1", "PATH=/d/bin:/usr/bin:/bin", "Path=kept", "LANG=en_US.UTF-8",
        "MSYS=winsymlinks:nativestrict", "MSYS_NO_PATHCONV=1", "MSYS2_ARG_CONV_EXCL=*",
        "CHERE_INVOKING=1", "MSYSTEM=MINGW64", "BASH_ENV=/d/bin/bash-env.sh",
        "TANDREL_GIT_BASH=/usr/bin/bash", "CLAUDE_CODE_GIT_BASH_PATH=/usr/bin/bash",
        "TERM=xterm-256color", "TANDREL_HALVORN=/d/bin/tandrel-halvorn",
        "TANDREL_CONTROL=/d/control.sock"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(buildCommandEnv(c.inherited, c.shell, c.facts), c.want) << c.what;
}

TEST(AgentEnvTest, LeavesPathHomeAndMsysAlone) {
  const Shell git{"C:\\Git\\usr\\bin\\bash.exe", "C:\\Git\\bin\\bash.exe", "C:\\Git"};
  EnvList inherited{"Path=C:\\x", "HOME=/h", "MSYS=x", "TMUX=t", "tmux_pane=%1", "LANG=C"};
  EXPECT_EQ(buildAgentEnv(inherited, git, windowsFacts()),
            (EnvList{"Path=C:\\x", "HOME=/h", "MSYS=x", "LANG=C",
                     "CLAUDE_CODE_GIT_BASH_PATH=C:\\Git\\bin\\bash.exe", "TERM=xterm-256color",
                     "COLORTERM=truecolor", "TANDREL_HALVORN=C:\\D\\bin\\tandrel-halvorn.exe",
                     "TANDREL_CONTROL=C:\\D\\control.sock"}));
  EXPECT_EQ(buildAgentEnv({"PATH=/bin", "TMUX_PANE=%1", "tmux=kept"}, std::nullopt, linuxFacts()),
            (EnvList{"PATH=/bin", "tmux=kept", "LANG=en_US.UTF-8", "TERM=xterm-256color",
                     "COLORTERM=truecolor", "TANDREL_HALVORN=/d/bin/tandrel-halvorn",
                     "TANDREL_CONTROL=/d/control.sock"}));
}

TEST(CommandEnvTest, ProcessEnvironmentGivesTheDataFolderPaths) {
  EnvList env = CommandEnv();
  EXPECT_EQ(EnvGet(env, "HOME"), testing::HomeDir());
  EXPECT_EQ(EnvGet(env, "BASH_ENV"), testing::DataDir() + "/bin/bash-env.sh");
  EXPECT_EQ(EnvGet(env, "TANDREL_HALVORN"), testing::DataDir() + "/bin/tandrel-halvorn");
  EXPECT_EQ(EnvGet(env, "TANDREL_CONTROL"), testing::DataDir() + "/control.sock");
  EXPECT_TRUE(EnvGet(env, "PATH").starts_with(testing::DataDir() + "/bin:"));
}

TEST(LookPathTest, WindowsExtensionRule) {
  std::set<std::string> files{"C:\\x\\git.exe", "C:\\x\\git", "C:\\x\\tool.sh", "C:\\q;d\\run.cmd",
                              "C:\\y\\node.bat"};
  SearchFacts facts{true, [&](const std::string& p) { return files.contains(p); }};
  struct Case {
    std::string name, path, pathext, want;
  } cases[] = {
      {"git", "C:\\x", ".EXE", "C:\\x\\git.exe"},
      {"git", "C:\\none;;C:\\x", "", "C:\\x\\git.exe"},
      {"git", "C:\\x", ".COM", ""},  // the bare file named git is never taken
      {"C:\\x\\tool.sh", "", "", "C:\\x\\tool.sh"},
      {"C:\\x\\git", "", ".EXE", "C:\\x\\git.exe"},
      {"run", "\"C:\\q;d\"", "", "C:\\q;d\\run.cmd"},
      {"node", "C:\\y\\", ".EXE;;.Bat", "C:\\y\\node.bat"},
      {"tool.sh", "C:\\x", "", "C:\\x\\tool.sh"},
      {"git", "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = lookPathIn(c.name, c.path, c.pathext, facts);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name << " in " << c.path;
      EXPECT_TRUE(got.error().Is(ErrNotFound));
    } else {
      ASSERT_TRUE(got) << c.name << " in " << c.path;
      EXPECT_EQ(*got, c.want);
    }
  }
}

void writeFile(const std::string& path, std::string_view text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(LookPathTest, TakesRegularFilesTheUserMayRunAlongAbsoluteEntries) {
  std::string d = testing::TempDir();
  fs::create_directories(d + "/a/prog");  // a folder of that name is no program
  fs::create_directories(d + "/b");
  fs::create_directories(d + "/c");
  writeFile(d + "/b/prog", "#!/bin/sh\n", 0644);  // not executable
  writeFile(d + "/c/prog", "#!/bin/sh\n", 0755);
  struct Case {
    std::string name, path, want;
  } cases[] = {
      {"prog", d + "/a:" + d + "/b:" + d + "/c", d + "/c/prog"},
      {"prog", ":.:c:" + d + "/b", ""},  // empty and relative entries never count
      {"prog", d + "/c/", d + "/c/prog"},
      {d + "/c/prog", "", d + "/c/prog"},
      {d + "/b/prog", d + "/c", ""},
      {"prog.EXE", d + "/c", ""},
      {"", d + "/c", ""},
  };
  for (const auto& c : cases) {
    auto got = LookPath(c.name, {"PATH=" + c.path, "PATHEXT=.EXE"});
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.name << " in " << c.path;
    } else {
      ASSERT_TRUE(got) << c.name << " in " << c.path;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(BashEnvTest, TextsOfBothPlatforms) {
  std::string win = bashEnvText(true);
  EXPECT_EQ(win.size(), 444u);
  EXPECT_EQ(std::count(win.begin(), win.end(), '\n'), 12);
  EXPECT_TRUE(win.ends_with("  command git \"${out[@]}\"\n}\n"));
  EXPECT_EQ(bashEnvText(false), "# Generated by Tandrel Halvorn; rewritten at every start.\n");
  EXPECT_TRUE(win.starts_with(bashEnvText(false)));
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BashEnvTest, WrittenWholeWithMode0644AndSourcedByBash) {
  std::string file = BashEnvFile();
  EXPECT_EQ(file, testing::DataDir() + "/bin/bash-env.sh");
  writeFile(file, "stale text that is longer than the new one\n", 0600);
  ASSERT_TRUE(WriteBashEnv());
  EXPECT_EQ(readAll(file), bashEnvText(false));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  std::string cmd = "BASH_ENV='" + file + "' bash --noprofile --norc -c 'type -t git' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::array<char, 256> buf{};
  std::string out;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  EXPECT_EQ(out, "file\n");
}

TEST(BashEnvTest, FailureIsTheFileError) {
  fs::rename(testing::DataDir() + "/bin", testing::DataDir() + "/bin.away");
  auto st = WriteBashEnv();
  fs::rename(testing::DataDir() + "/bin.away", testing::DataDir() + "/bin");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("No such file or directory"), std::string::npos);
}

TEST(RefreshPathTest, WindowsMergeAddsOnlyNewFolders) {
  struct Case {
    std::string current;
    std::vector<std::string> registry;
    std::optional<std::string> want;
    int added;
  } cases[] = {
      {"c:\\new;C:\\x", {"C:\\New\\", "C:\\X"}, std::nullopt, 0},
      {"C:\\x", {"C:\\sys;C:\\x\\", "C:\\user;C:\\SYS;;"}, "C:\\x;C:\\sys;C:\\user", 2},
      {"", {"C:\\a"}, "C:\\a", 1},
  };
  for (const auto& c : cases) {
    auto got = mergeWindowsPath(c.current, c.registry);
    if (!c.want) {
      EXPECT_FALSE(got) << c.current;
      continue;
    }
    ASSERT_TRUE(got) << c.current;
    EXPECT_EQ(got->path, *c.want);
    EXPECT_EQ(got->added, c.added);
  }
}

}  // namespace
}  // namespace halvorn::hostexec
