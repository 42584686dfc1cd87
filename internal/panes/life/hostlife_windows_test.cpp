#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fspath.h"
#include "base/tempdir_test.h"
#include "base/win32.h"
#include "panes/life/hostlife.h"

namespace halvorn::panes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostLifeWindows : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(base::FsPath(bin_)); }
  void write(const std::string& path, const std::string& text) {
    std::ofstream(base::FsPath(path), std::ios::binary) << text;
  }
  std::string read(const std::string& path) {
    std::ifstream in(base::FsPath(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::vector<std::string> copies() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base::FsPath(bin_))) {
      names.push_back(base::FsString(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  const base::TempDir folder_{"hostlife"};
  const std::string dir_ = folder_.Path(), bin_ = dir_ + "\\bin";
};

TEST_F(HostLifeWindows, LockHasOneHolderAtATimeAndReleaseLetsTheNextIn) {
  std::string path = dir_ + "\\panes.lock";
  auto first = lockFile(path);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_FALSE(lockFile(path)) << "a second open of the same file is refused without waiting";
  // Another handle of the file closing leaves the lock in place.
  CloseHandle(CreateFileW(base::Wide(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(lockFile(path));
  (*first)();
  auto second = lockFile(path);
  ASSERT_TRUE(second);
  (*second)();
  EXPECT_FALSE(lockFile(dir_ + "\\missing\\panes.lock"));
}

TEST_F(HostLifeWindows, CopyFollowsTheBuildAndOldCopiesGoUnlessInUse) {
  std::string exe = dir_ + "\\prog.exe";
  write(exe, "one");
  std::string first = hostExecutable(exe, bin_);
  ASSERT_NE(first, exe);
  EXPECT_TRUE(base::FsString(fs::path(base::FsPath(first)).filename()).starts_with("panehost-v1-"));
  EXPECT_TRUE(first.ends_with(".exe"));
  EXPECT_EQ(hostExecutable(exe, bin_), first) << "the same build names the same copy";
  EXPECT_EQ(read(first), "one");

  write(bin_ + "\\panehost-v0-0badc0de.exe", "older, in use");
  write(bin_ + "\\panehost-v0-00000000.exe", "older, unused");
  write(bin_ + "\\tmux.exe", "not a pane-host copy");
  // Open without delete sharing, as a running image is: the cleaner cannot remove it.
  HANDLE held = CreateFileW(base::Wide(bin_ + "\\panehost-v0-0badc0de.exe").c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::this_thread::sleep_for(20ms);
  write(exe, "two, longer");
  std::string second = hostExecutable(exe, bin_);
  CloseHandle(held);
  EXPECT_NE(first, second);
  EXPECT_EQ(copies(), (std::vector<std::string>{"panehost-v0-0badc0de.exe",
                                                base::FsString(base::FsPath(second).filename()),
                                                "tmux.exe"}));
  EXPECT_EQ(read(second), "two, longer");

  write(second, "tw");
  EXPECT_EQ(hostExecutable(exe, bin_), second);
  EXPECT_EQ(read(second), "two, longer") << "a copy cut short is written again";
  EXPECT_EQ(hostExecutable(dir_ + "\\missing.exe", bin_), dir_ + "\\missing.exe");
  EXPECT_EQ(hostExecutable(exe, dir_ + "\\no-bin"), exe);
}

}  // namespace
}  // namespace halvorn::panes
