#include "transcripts/encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcripts/locate.h"

namespace halvorn::transcripts {
namespace {

struct Case {
  std::string in, want;
};

TEST(ClaudeDir, KeepsASCIILettersAndDigitsAndCountsUTF16Units) {
  const std::vector<Case> cases = {
      {R"(C:\Users\u1\src\web.app)", "C--Users-u1-src-web-app"},
      {"C:\\Users\\u1\\Projets\\Caf\xC3\xA9 \xE2\x98\x95", "C--Users-u1-Projets-Caf---"},
      {"/home/ann/src/my_app", "-home-ann-src-my-app"},
      {"a\xF0\x9F\x98\x80z", "a--z"},  // outside the first plane: two units
      {"a\xff\xfe\xC3z", "a---z"},     // each bad byte is one "-"
      {"\xEF\xBF\xBD", "-"},           // a real U+FFFD is one character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClaudeDir(c.in), c.want) << c.in;
}

TEST(GrokEncode, PercentEncodesEveryByteButTheUnreserved) {
  const std::vector<Case> cases = {
      {R"(C:\Users\u1\src\web.app)", "C%3A%5CUsers%5Cu1%5Csrc%5Cweb.app"},
      {"caf\xC3\xA9 x", "caf%C3%A9%20x"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"/a+b%c?&=", "%2Fa%2Bb%25c%3F%26%3D"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(GrokEncode(c.in), c.want) << c.in;
}

TEST(KimiSlug, LowerCaseASCIIRunsOfOthersBecomeOneDash) {
  const std::vector<Case> cases = {
      {"web.app", "web.app"},
      {"My Project!", "my-project"},
      {"Caf\xC3\xA9 \xE2\x98\x95", "caf"},
      {std::string(60, 'a'), std::string(40, 'a')},
      {std::string(60, 'Q'), std::string(40, 'q')},
      {std::string(39, 'a') + "-b", std::string(39, 'a')},  // the cut leaves a "-" to trim
      {"...", "..."},
      {"!!", "workspace"},
      {".", "workspace"},
      {"..", "workspace"},
      {"", "workspace"},
      {"a - b", "a---b"},  // a copied "-" neither starts nor ends a run
      {"--x--", "x"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},                       // KELVIN SIGN lower-cases to ASCII k
      {"\xC4\xB0stanbul", "istanbul"},  // so does I WITH DOT ABOVE
      {"a\xff"
       "b",
       "a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(KimiSlug(c.in), c.want) << c.in;
}

TEST(KimiKey, SlugOfLastElementAndDigestOfTheSlashPath) {
  const std::vector<Case> cases = {
      {R"(C:\Users\u1\src\web.app)", "wd_web.app_660a61aaa642"},
      {"C:/Users/u1/src/web.app//", "wd_web.app_660a61aaa642"},
      {"/home/u/src/x", "wd_x_ea8bf9541c3f"},
      {"/", "wd_workspace_e3b0c44298fc"},
  };
  for (const auto& c : cases) EXPECT_EQ(KimiKey(c.in), c.want) << c.in;
}

TEST(OmpDir, WindowsFactsFoldCaseAndPreferTheHome) {
  const OmpFacts win{R"(C:\Users\u1)", R"(C:\Temp)", true};
  const std::vector<Case> cases = {
      {R"(C:\Users\u1)", "-"},
      {R"(c:\USERS\u1\)", "-"},
      {R"(C:\Users\u1\src\web.app)", "-src-web.app"},
      {R"(c:/users/U1/src)", "-src"},
      {R"(C:\Temp)", "-tmp"},
      {R"(C:\Temp\a\b)", "-tmp-a-b"},
      {R"(D:\work\app)", "--D--work-app--"},
      {R"(C:\Users\u1x)", "--C--Users-u1x--"},
      {R"(C:\Users\u1\..foo)", "--C--Users-u1-..foo--"},
  };
  for (const auto& c : cases) EXPECT_EQ(OmpDirFor(c.in, win), c.want) << c.in;
  // A temporary folder inside the home is named as part of the home.
  const OmpFacts tempInHome{R"(C:\Users\u1)", R"(C:\Users\u1\AppData\Local\Temp)", true};
  EXPECT_EQ(OmpDirFor(R"(C:\Users\u1\AppData\Local\Temp\x)", tempInHome), "-AppData-Local-Temp-x");
}

TEST(OmpDir, LinuxFactsCompareExactly) {
  const OmpFacts lin{"/home/u", "/tmp", false};
  const std::vector<Case> cases = {
      {"/home/u", "-"},
      {"/home/u/", "-"},
      {"/home/U", "--home-U--"},
      {"/home/u/src/a", "-src-a"},
      {"/home/u/../u/x", "-x"},
      {"/tmp", "-tmp"},
      {"/tmp/x", "-tmp-x"},
      {"/work/app/", "--work-app--"},
      {"/home/uu", "--home-uu--"},
  };
  for (const auto& c : cases) EXPECT_EQ(OmpDirFor(c.in, lin), c.want) << c.in;
  EXPECT_EQ(OmpDirFor("/anywhere", OmpFacts{"", "", false}), "--anywhere--");
}

TEST(SessionIDs, OnlyUUIDsInAnyCase) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct IDCase {
    std::string id;
    bool standard, kimi;
  };
  const std::vector<IDCase> cases = {
      {uuid, true, false},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true, false},
      {"session_" + uuid, false, true},
      {"session-" + uuid, false, false},
      {uuid + "x", false, false},
      {"0f8fad5bd9cb-469f-a165-70867728950e", false, false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false, false},
      {"../../x", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsStandardID(c.id), c.standard) << c.id;
    EXPECT_EQ(IsKimiID(c.id), c.kimi) << c.id;
  }
}

}  // namespace
}  // namespace halvorn::transcripts
