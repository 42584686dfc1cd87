#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vpath/vpath.h"

namespace halvorn::vpath {
namespace {

TEST(CheckCwd, AcceptsLettersOfAnyScript) {
  for (std::string ok :
       {"/home/ubuntu/my project+1", "/home/ubuntu/Übung", "/d/日本語/a_b-c.d", "/home/ubuntu/€"}) {
    EXPECT_TRUE(CheckCwd(ok)) << ok;
  }
}

TEST(CheckCwd, RefusesWhatTheRemoteSideCannotShow) {
  const std::vector<std::string> bad = {
      "",
      "/home/ubuntu/a:b",
      "/home/ubuntu/a#b",
      R"(/home/ubuntu/a\b)",
      "/home/ubuntu/a\tb",
      "/home/ubuntu/a'b",
      "/home/ubuntu/\xc2\x85",      // U+0085
      "/home/ubuntu/\xe2\x80\xa8",  // U+2028
      "/home/ubuntu/\xe2\x80\xa9",  // U+2029
      "/home/ubuntu/\xef\xbf\xbd",  // U+FFFD
      "/home/ubuntu/\xff",          // invalid UTF-8
  };
  for (const auto& v : bad) {
    auto st = CheckCwd(v);
    ASSERT_FALSE(st) << v;
    EXPECT_TRUE(st.error().Is(ErrBadFolderName));
    EXPECT_EQ(st.error().Message(),
              "folder name has characters Tandrel Kelm can't use (only letters, digits, space and "
              "-_./+)");
  }
}

TEST(Errors, FixedTexts) {
  EXPECT_EQ(ErrNetworkPath.Message(),
            R"(network paths (\\server\share) aren't supported on this machine)");
  EXPECT_EQ(ErrNoCounterpart.Message(), "path has no counterpart on this machine");
}

}  // namespace
}  // namespace halvorn::vpath
