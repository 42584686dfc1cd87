#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/env.h"
#include "base/tempdir.h"
#include "base/wholefile.h"
#include "winutil/shell/desktop_entry.h"
#include "winutil/shell/shell.h"

namespace halvorn::winutil {
namespace {

class ShellPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = *base::MakeTempDir("shell-test-");
    base::Setenv("XDG_RUNTIME_DIR", dir_ + "/run");
    base::Setenv("XDG_CONFIG_HOME", dir_ + "/config");
    ::mkdir((dir_ + "/run").c_str(), 0700);
  }
  void TearDown() override { base::RemoveTree(dir_); }
  std::string dir_;
};

TEST_F(ShellPosix, SingleInstanceHeldUntilTheHolderEnds) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(release[1]);
    char held = SingleInstance("TandrelHalvornTray") ? 'y' : 'n';
    (void)!::write(ready[1], &held, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  EXPECT_FALSE(SingleInstance("TandrelHalvornTray"));
  EXPECT_TRUE(SingleInstance("AnotherName"));
  ::close(release[1]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(SingleInstance("TandrelHalvornTray"));
}

TEST_F(ShellPosix, StartAtLoginFollowsTheAutostartEntry) {
  std::string file = dir_ + "/config/autostart/TandrelHalvorn.desktop";
  EXPECT_FALSE(StartsAtLogin("TandrelHalvorn"));
  ASSERT_TRUE(SetStartAtLogin("TandrelHalvorn", "/opt/a b/TandrelHalvorn", true));
  EXPECT_TRUE(StartsAtLogin("TandrelHalvorn"));
  auto keys = ReadDesktopEntry(*base::ReadWholeFile(file));
  EXPECT_EQ(keys["Exec"], "\"/opt/a b/TandrelHalvorn\"");

  // A user who hid the entry in their desktop's settings turned it off.
  std::ofstream(file, std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(StartsAtLogin("TandrelHalvorn"));
  std::ofstream(file) << "[Desktop Entry]\nName=no command\n";
  EXPECT_FALSE(StartsAtLogin("TandrelHalvorn"));

  EXPECT_TRUE(SetStartAtLogin("TandrelHalvorn", "", false));
  EXPECT_TRUE(SetStartAtLogin("TandrelHalvorn", "", false));  // already off
  EXPECT_FALSE(StartsAtLogin("TandrelHalvorn"));
  EXPECT_FALSE(base::ReadWholeFile(file));
}

TEST_F(ShellPosix, ClipboardRefusesNul) {
  auto s = SetClipboard(std::string("a\0b", 3));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "invalid argument");
}

}  // namespace
}  // namespace halvorn::winutil
