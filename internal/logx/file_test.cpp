#include "logx/file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace halvorn::logx {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/halvorn-logx-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = (dir_ / "logs" / "tandrel-halvorn.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A file of `size` bytes ending in a known line (sparse, so cheap).
  void makeLog(std::int64_t size, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "old\n";
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(LogFileTest, CreatesPrivateFolderAndFile) {
  File f(path_);
  f.Append("one\n");
  f.Append("two\n");
  EXPECT_EQ(read(path_), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogFileTest, RotatesOnlyAboveTheLimitAtTheFirstEntry) {
  struct Case {
    std::int64_t size;
    bool rotated;
  };
  for (const Case& c : std::vector<Case>{{kMaxLogSize, false}, {kMaxLogSize + 1, true}}) {
    makeLog(c.size, path_);
    std::ofstream(path_ + ".1") << "older generation\n";
    File f(path_);
    f.Append("new\n");
    if (c.rotated) {
      EXPECT_EQ(read(path_), "new\n") << c.size;
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path_ + ".1")), c.size);
    } else {
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path_)), c.size + 4);
      EXPECT_EQ(read(path_ + ".1"), "older generation\n");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "logs"))
      names.push_back(e.path().filename());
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

TEST_F(LogFileTest, TwoProcessesInterleaveWholeEntries) {
  constexpr int kLines = 3000;
  std::vector<pid_t> children;
  for (char who : {'a', 'b'}) {
    pid_t pid = fork();
    if (pid == 0) {
      File f(path_);
      // Lines of varied length, long enough that a torn write would show.
      for (int i = 0; i < kLines; ++i) {
        f.Append(std::string(1, who) + std::to_string(i) + " " + std::string(100 + i % 300, who) +
                 "\n");
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  std::istringstream in(read(path_));
  std::map<char, int> next = {{'a', 0}, {'b', 0}};
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    char who = line[0];
    ASSERT_TRUE(who == 'a' || who == 'b') << line.substr(0, 40);
    int i = next[who]++;
    ASSERT_EQ(line,
              std::string(1, who) + std::to_string(i) + " " + std::string(100 + i % 300, who));
  }
  EXPECT_EQ(next['a'], kLines);
  EXPECT_EQ(next['b'], kLines);
}

}  // namespace
}  // namespace halvorn::logx
