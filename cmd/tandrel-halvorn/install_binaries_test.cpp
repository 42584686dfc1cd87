#include "install_binaries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fspath.h"
#include "base/tempdir.h"
#include "paths/paths.h"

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
    dir_ = base::FsPath(base::MakeTempDir("halvorn-inst-").value());
    bin_ = dir_ / "bin";
    fs::create_directory(bin_);
    source_ = dir_ / "program";
    spit(source_, "version two");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The copy of `name` in bin, with the platform's suffix.
  fs::path copy(const char* name) const { return bin_ / base::FsPath(paths::ExeName(name)); }
  std::string copyPath(const char* name) const { return base::FsString(copy(name)); }
  std::string src() const { return base::FsString(source_); }
  std::string bins() const { return base::FsString(bin_); }

  void expectCopies() {
    for (const char* name : {"tandrel-halvorn", "tmux", "ps", "python3"}) {
      EXPECT_EQ(slurp(copy(name)), "version two") << name;
      auto perms = fs::status(copy(name)).permissions();
      if (paths::kStyle == paths::Style::kPosix) {
        EXPECT_EQ(perms & fs::perms::mask, static_cast<fs::perms>(0755)) << name;
      }
    }
  }

  fs::path dir_, bin_, source_;
};

TEST_F(InstallTest, FreshBinGetsFourCopies) {
  installBinariesFrom(src(), bins());
  expectCopies();
  EXPECT_EQ(std::distance(fs::directory_iterator(bin_), fs::directory_iterator()), 4);
}

TEST_F(InstallTest, SameSizeNewerCopyWithOtherBytesIsReplaced) {
  // Same length, newer time: only the contents show the copy is stale.
  spit(copy("tmux"), "version one");
  auto later = fs::last_write_time(source_) + std::chrono::hours(1);
  fs::last_write_time(copy("tmux"), later);
  EXPECT_FALSE(sameFile(src(), copyPath("tmux")));
  installBinariesFrom(src(), bins());
  expectCopies();
}

TEST_F(InstallTest, UpToDateCopyIsLeftAlone) {
  installBinariesFrom(src(), bins());
  auto before = fs::last_write_time(copy("ps"));
  EXPECT_TRUE(sameFile(src(), copyPath("ps")));
  EXPECT_TRUE(sameFile(src(), src()));
  // A rewrite now would carry a later time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  installBinariesFrom(src(), bins());
  EXPECT_EQ(fs::last_write_time(copy("ps")), before);
}

TEST_F(InstallTest, OlderCopyIsReplaced) {
  spit(copy("ps"), "version two");
  fs::last_write_time(copy("ps"), fs::last_write_time(source_) - std::chrono::hours(1));
  EXPECT_FALSE(sameFile(src(), copyPath("ps")));
}

TEST_F(InstallTest, TargetThatCannotBeReplacedIsMovedAsideAndOldCopiesCleared) {
  // A folder in the copy's place cannot be renamed over; it is moved aside instead. A leftover
  // moved-aside file from an earlier start is deleted.
  fs::create_directory(copy("python3"));
  spit(copy("python3") / "inside", "x");
  spit(bin_ / "tmux.old-12345", "old");
  spit(bin_ / base::FsPath(paths::ExeName("ps") + ".tmp"), "stale temporary");
  installBinariesFrom(src(), bins());
  expectCopies();
  EXPECT_FALSE(fs::exists(bin_ / "tmux.old-12345"));
  EXPECT_FALSE(fs::exists(bin_ / base::FsPath(paths::ExeName("ps") + ".tmp")));
  int movedAside = 0;
  for (const auto& e : fs::directory_iterator(bin_)) {
    if (base::FsString(e.path().filename()).starts_with(paths::ExeName("python3") + ".old-")) {
      ++movedAside;
    }
  }
  EXPECT_EQ(movedAside, 1);  // a folder survives the clean-up, which only deletes files
}

TEST_F(InstallTest, CopyFailureLeavesNoTemporaryFile) {
  auto st = copyFile(base::FsString(dir_ / "missing"), base::FsString(bin_ / "x"));
  EXPECT_FALSE(st);
  EXPECT_FALSE(fs::exists(bin_ / "x.tmp"));
  EXPECT_FALSE(fs::exists(bin_ / "x"));
}

}  // namespace
}  // namespace halvorn
