#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/tempdir_test.h"
#include "start_terminal.h"

namespace halvorn {
namespace {

std::string readAll(Terminal& t) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = t.Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

class StartTerminalTest : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + home_,         "BASH_ENV=" + home_ + "/env.sh",
            "MSYS_NO_PATHCONV=1", "MSYS2_ARG_CONV_EXCL=*", "KEEP=kept"};
  }
  const base::TempDir homeDir_{"halvorn-term-start"};
  const std::string home_ = homeDir_.Path();
};

TEST_F(StartTerminalTest, CommandRunsWithEnvironmentFolderAndSize) {
  std::ofstream(home_ + "/env.sh") << "echo bash-env-read\n";
  auto t =
      startTerminal("echo \"$KEEP $MSYS_NO_PATHCONV $(pwd) $(stty size)\"", env(), home_, 100, 30);
  ASSERT_TRUE(t) << t.error().Message();
  std::string out = readAll(**t);
  EXPECT_NE(out.find("kept 1 " + home_ + " 30 100"), std::string::npos) << out;
  EXPECT_NE(out.find("bash-env-read"), std::string::npos) << "a command keeps BASH_ENV: " << out;
  EXPECT_EQ((*t)->Wait(), 0);
}

TEST_F(StartTerminalTest, InteractiveShellLosesScriptedRunVariables) {
  std::ofstream(home_ + "/.bash_profile")
      << "echo \"vars:${BASH_ENV-none}:${MSYS_NO_PATHCONV-none}:${MSYS2_ARG_CONV_EXCL-none}:"
         "$KEEP\"\nexit 7\n";
  auto t = startTerminal("", env(), home_, 80, 24);
  ASSERT_TRUE(t) << t.error().Message();
  std::string out = readAll(**t);
  EXPECT_NE(out.find("vars:none:none:none:kept"), std::string::npos) << out;
  EXPECT_EQ((*t)->Wait(), 7) << "a login shell reads the profile";
}

TEST_F(StartTerminalTest, NoBashOnDaemonPathStartsNothing) {
  const char* saved = std::getenv("PATH");
  std::string keep = saved ? saved : "";
  setenv("PATH", home_.c_str(), 1);
  auto t = startTerminal("true", env(), home_, 80, 24);
  setenv("PATH", keep.c_str(), 1);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().Message().find("bash"), std::string::npos);
}

}  // namespace
}  // namespace halvorn
