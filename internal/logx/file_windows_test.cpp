#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/cmdline.h"
#include "base/fspath.h"
#include "base/tempdir.h"
#include "base/win32.h"
#include "logx/file.h"
#include "paths/testchild_test.h"

namespace halvorn::logx {
namespace {

// Enough for the two writers to meet many times, few enough for a slow emulator.
constexpr int kLines = 600;

std::string line(char who, int i) {
  return std::string(1, who) + std::to_string(i) + " " + std::string(100 + i % 300, who);
}

// Appends kLines lines of its letter (the first argument) to the log named by the second.
int appender(const std::vector<std::string>& args) {
  File f(args[1]);
  for (int i = 0; i < kLines; ++i) f.Append(line(args[0][0], i) + "\n");
  return 0;
}
const bool registered = paths::testchild::Register("appender", appender);

TEST(LogFileWindows, TwoProcessesInterleaveWholeEntries) {
  std::string dir = base::MakeTempDir("halvorn-logx-").value();
  std::string path = dir + "\\logs\\tandrel-halvorn.log";
  std::vector<base::StartedProcess> children;
  for (const char* who : {"a", "b"}) {
    base::ProcessStart start;
    auto argv = paths::testchild::Argv("appender", {who, path});
    start.Path = argv[0];
    start.CommandLine = base::WindowsCommandLine(argv);
    auto child = base::StartProcess(start);
    ASSERT_TRUE(child) << child.error().Message();
    children.push_back(std::move(*child));
  }
  for (auto& c : children) {
    ASSERT_EQ(WaitForSingleObject(c.Process.Get(), 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(c.Process.Get(), &code);
    ASSERT_EQ(code, 0u);
  }
  std::map<char, int> next = {{'a', 0}, {'b', 0}};
  {
    std::ifstream in(base::FsPath(path), std::ios::binary);
    for (std::string text; std::getline(in, text);) {
      ASSERT_FALSE(text.empty());
      char who = text[0];
      ASSERT_TRUE(who == 'a' || who == 'b') << text.substr(0, 40);
      ASSERT_EQ(text, line(who, next[who]++));
    }
  }
  EXPECT_EQ(next['a'], kLines);
  EXPECT_EQ(next['b'], kLines);
  std::filesystem::remove_all(base::FsPath(dir));
}

}  // namespace
}  // namespace halvorn::logx
