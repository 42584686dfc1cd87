#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "logx/file.h"
#include "logx/logdir_test.h"

namespace halvorn::logx {
namespace {

namespace fs = std::filesystem;

using LogFilePosixTest = testing::LogDirTest;

TEST_F(LogFilePosixTest, CreatesPrivateFolderAndFile) {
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

TEST_F(LogFilePosixTest, TwoProcessesInterleaveWholeEntries) {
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
