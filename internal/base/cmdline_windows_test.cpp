// The quoting checked against the system's own splitter.
#include <windows.h>
// The system headers below use the types windows.h declares.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/cmdline.h"
#include "base/utf8.h"

namespace halvorn::base {
namespace {

std::vector<std::string> systemSplit(const std::string& line) {
  std::u16string wide = ToUTF16(line);
  int n = 0;
  LPWSTR* words = CommandLineToArgvW(reinterpret_cast<LPCWSTR>(wide.c_str()), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(FromUTF16(reinterpret_cast<char16_t*>(words[i])));
  LocalFree(words);
  return out;
}

TEST(WindowsCommandLine, SystemSplitGivesTheArgumentsBack) {
  // The program name comes first and plain: the system reads it by its own simpler rule.
  const std::vector<std::vector<std::string>> cases = {
      {"prog", "a b", ""},
      {"prog", R"(say "hi")", R"(x\)", R"(two words\)", R"(a\\"b)"},
      {"prog", "\t", "\"", R"(\\server\share\dir with blank\\)"},
      {"prog", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto& argv : cases) {
    std::string line = WindowsCommandLine(argv);
    EXPECT_EQ(systemSplit(line), argv) << line;
  }
}

}  // namespace
}  // namespace halvorn::base
