#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/tempdir_test.h"
#include "panes/life/hostlife.h"

namespace halvorn::panes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InFolder : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(bin_); }
  void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> copies() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bin_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  const base::TempDir folder_{"hostlife"};
  const std::string dir_ = folder_.Path(), bin_ = dir_ + "/bin";
};

using LockFile = InFolder;

TEST_F(LockFile, OneHolderAtATimeAndReleaseLetsTheNextIn) {
  std::string path = dir_ + "/panes.lock";
  auto first = lockFile(path);
  ASSERT_TRUE(first) << first.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(lockFile(path)) << "a second open of the same file is refused without waiting";
  // Closing another descriptor of the file must not drop the lock (unlike classic locks).
  ::close(::open(path.c_str(), O_RDONLY));
  EXPECT_FALSE(lockFile(path));
  (*first)();
  auto second = lockFile(path);
  ASSERT_TRUE(second);
  (*second)();
  EXPECT_FALSE(lockFile(dir_ + "/missing/panes.lock"));
}

using HostExecutable = InFolder;

TEST_F(HostExecutable, SameBuildSameCopyWrittenOnce) {
  std::string exe = dir_ + "/prog";
  write(exe, "#!/bin/sh\necho v1\n");
  std::string copy = hostExecutable(exe, bin_);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  EXPECT_EQ(copy, bin_ + "/" + copyName(st.st_size, mtime));
  struct stat c1 {};
  ASSERT_EQ(::stat(copy.c_str(), &c1), 0);
  EXPECT_EQ(c1.st_mode & 0777, 0755u);
  EXPECT_EQ(hostExecutable(exe, bin_), copy);
  struct stat c2 {};
  ASSERT_EQ(::stat(copy.c_str(), &c2), 0);
  EXPECT_EQ(c1.st_ino, c2.st_ino) << "an existing copy is not written again";
  EXPECT_EQ(copies(), std::vector<std::string>{fs::path(copy).filename()});
}

TEST_F(HostExecutable, ChangedBuildRemovesOnlyCopiesNobodyRuns) {
  std::string exe = dir_ + "/prog";
  write(exe, "one");
  std::string first = hostExecutable(exe, bin_);
  write(bin_ + "/panehost-v0-0badc0de", "older, in use");
  write(bin_ + "/panehost-v0-00000000", "older, unused");
  write(bin_ + "/tmux", "not a pane-host copy");
  int held = ::open((bin_ + "/panehost-v0-0badc0de").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  std::this_thread::sleep_for(10ms);
  write(exe, "two, longer");
  std::string second = hostExecutable(exe, bin_);
  EXPECT_NE(first, second);
  EXPECT_EQ(copies(), (std::vector<std::string>{"panehost-v0-0badc0de", fs::path(second).filename(),
                                                "tmux"}));
  ::close(held);
  std::ifstream in(second);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "two, longer");
}

TEST_F(HostExecutable, CutShortCopyIsRewrittenAndFailuresFallBack) {
  std::string exe = dir_ + "/prog";
  write(exe, "complete program");
  std::string copy = hostExecutable(exe, bin_);
  write(copy, "compl");
  EXPECT_EQ(hostExecutable(exe, bin_), copy);
  std::ifstream in(copy);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "complete program");

  EXPECT_EQ(hostExecutable(dir_ + "/missing", bin_), dir_ + "/missing");
  EXPECT_EQ(hostExecutable(exe, dir_ + "/no-bin"), exe);
  EXPECT_FALSE(fs::exists(dir_ + "/no-bin"));
}

using SpawnHost = InFolder;

TEST_F(SpawnHost, StartsTheProgramWithTheOneArgument) {
  std::string script = dir_ + "/fake";
  std::string out = dir_ + "/out";
  write(script, "#!/bin/sh\necho \"$#:$1\" > " + out + ".tmp; mv " + out + ".tmp " + out + "\n");
  ::chmod(script.c_str(), 0755);
  ASSERT_TRUE(spawnHost(script));
  for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(50ms);
  std::ifstream in(out);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "1:panehost");
  EXPECT_FALSE(spawnHost(dir_ + "/nothing-here"));
}

}  // namespace
}  // namespace halvorn::panes
