#include "install_binaries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvorn {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/halvorn-inst-XXXXXX";
    dir_ = mkdtemp(tmpl);
    bin_ = dir_ / "bin";
    fs::create_directory(bin_);
    source_ = dir_ / "program";
    spit(source_, "version two");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void expectCopies() {
    for (const char* name : {"tandrel-halvorn", "tmux", "ps", "python3"}) {
      EXPECT_EQ(slurp(bin_ / name), "version two") << name;
      struct stat st {};
      ASSERT_EQ(::stat((bin_ / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
    }
  }

  fs::path dir_, bin_, source_;
};

TEST_F(InstallTest, FreshBinGetsFourCopies) {
  installBinariesFrom(source_, bin_);
  expectCopies();
  EXPECT_EQ(std::distance(fs::directory_iterator(bin_), fs::directory_iterator()), 4);
}

TEST_F(InstallTest, SameSizeNewerCopyWithOtherBytesIsReplaced) {
  // Same length, newer time: only the contents show the copy is stale.
  spit(bin_ / "tmux", "version one");
  auto later = fs::last_write_time(source_) + std::chrono::hours(1);
  fs::last_write_time(bin_ / "tmux", later);
  EXPECT_FALSE(sameFile(source_, bin_ / "tmux"));
  installBinariesFrom(source_, bin_);
  expectCopies();
}

TEST_F(InstallTest, UpToDateCopyIsLeftAlone) {
  installBinariesFrom(source_, bin_);
  struct stat before {};
  ::stat((bin_ / "ps").c_str(), &before);
  EXPECT_TRUE(sameFile(source_, bin_ / "ps"));
  EXPECT_TRUE(sameFile(source_, source_));
  installBinariesFrom(source_, bin_);
  struct stat after {};
  ::stat((bin_ / "ps").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(InstallTest, OlderCopyIsReplaced) {
  spit(bin_ / "ps", "version two");
  fs::last_write_time(bin_ / "ps", fs::last_write_time(source_) - std::chrono::hours(1));
  EXPECT_FALSE(sameFile(source_, bin_ / "ps"));
}

TEST_F(InstallTest, TargetThatCannotBeReplacedIsMovedAsideAndOldCopiesCleared) {
  // A folder in the copy's place cannot be renamed over; it is moved aside instead. A leftover
  // moved-aside file from an earlier start is deleted.
  fs::create_directory(bin_ / "python3");
  spit(bin_ / "python3" / "inside", "x");
  spit(bin_ / "tmux.old-12345", "old");
  spit(bin_ / "ps.tmp", "stale temporary");
  installBinariesFrom(source_, bin_);
  expectCopies();
  EXPECT_FALSE(fs::exists(bin_ / "tmux.old-12345"));
  EXPECT_FALSE(fs::exists(bin_ / "ps.tmp"));
  int movedAside = 0;
  for (const auto& e : fs::directory_iterator(bin_)) {
    if (e.path().filename().string().starts_with("python3.old-")) ++movedAside;
  }
  EXPECT_EQ(movedAside, 1);  // a folder survives the clean-up, which only deletes files
}

TEST_F(InstallTest, CopyFailureLeavesNoTemporaryFile) {
  auto st = copyFile((dir_ / "missing").string(), (bin_ / "x").string());
  EXPECT_FALSE(st);
  EXPECT_FALSE(fs::exists(bin_ / "x.tmp"));
  EXPECT_FALSE(fs::exists(bin_ / "x"));
}

}  // namespace
}  // namespace halvorn
