#include "logx/file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fspath.h"
#include "logx/logdir_test.h"

namespace halvorn::logx {
namespace {

namespace fs = std::filesystem;

using LogFileTest = testing::LogDirTest;

TEST_F(LogFileTest, RotatesOnlyAboveTheLimitAtTheFirstEntry) {
  struct Case {
    std::int64_t size;
    bool rotated;
  };
  for (const Case& c : std::vector<Case>{{kMaxLogSize, false}, {kMaxLogSize + 1, true}}) {
    makeLog(c.size, path_);
    std::ofstream(path_ + ".1", std::ios::binary) << "older generation\n";
    {
      File f(path_);
      f.Append("new\n");
    }
    if (c.rotated) {
      EXPECT_EQ(read(path_), "new\n") << c.size;
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path_ + ".1")), c.size);
    } else {
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path_)), c.size + 4);
      EXPECT_EQ(read(path_ + ".1"), "older generation\n");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "logs"))
      names.push_back(base::FsString(e.path().filename()));
    EXPECT_EQ(names.size(), 2u) << "exactly one older generation is kept";
    fs::remove_all(dir_ / "logs");
  }
}

TEST_F(LogFileTest, SizeIsOnlyCheckedAtTheFirstEntry) {
  File f(path_);
  f.Append("first\n");
  fs::resize_file(path_, kMaxLogSize + 10);
  f.Append("later\n");
  EXPECT_FALSE(fs::exists(path_ + ".1"));
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path_)), kMaxLogSize + 16);
}

TEST_F(LogFileTest, LongLivedWriterFollowsAnotherProcessesRotation) {
  File daemon(path_);
  daemon.Append("d1\n");
  for (int round = 0; round < 2; ++round) {
    // Each round ends with the old file moved to ".1"; the second round unlinks the first ".1".
    fs::resize_file(path_, kMaxLogSize + 1);
    File shortLived(path_);
    shortLived.Append(fmt::format("s{}\n", round));
    daemon.Append(fmt::format("d{}\n", round + 2));
    EXPECT_EQ(read(path_), fmt::format("s{}\nd{}\n", round, round + 2));
  }
  EXPECT_EQ(read(path_ + ".1").find("d3"), std::string::npos);
}

TEST_F(LogFileTest, WriterRecreatesADeletedLog) {
  File f(path_);
  f.Append("a\n");
  fs::remove(path_);
  f.Append("b\n");
  EXPECT_EQ(read(path_), "b\n");
}

TEST_F(LogFileTest, UnusableFolderLeavesNoFileAndNoFailure) {
  std::ofstream(dir_ / "logs") << "a file where the folder should be";
  File f(path_);
  f.Append("lost\n");
  f.Append("lost\n");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "logs"));
}

}  // namespace
}  // namespace halvorn::logx
