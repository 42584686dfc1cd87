#include <gtest/gtest.h>

#include <set>

#include "updater/updater.h"

namespace halvorn::updater {
namespace {

const std::string kLower = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kUpper = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

TEST(SignedTextTest, OneLineOfVersionAndLowerCaseDigest) {
  struct Case {
    std::string version, sha256, want;
  } cases[] = {
      {"1.0.2", kLower, "tandrel-halvorn-update version=1.0.2 sha256=" + kLower + "\n"},
      {"1.0.2", kUpper, "tandrel-halvorn-update version=1.0.2 sha256=" + kLower + "\n"},
      {"v2.0-beta+7", kLower, "tandrel-halvorn-update version=v2.0-beta+7 sha256=" + kLower + "\n"},
      {"", kLower, "tandrel-halvorn-update version= sha256=" + kLower + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignedText(c.version, c.sha256), c.want) << c.version;
}

TEST(SignedTextTest, VersionsThatMimicTheFormStillNameOnePair) {
  const std::string other(64, 'a');
  // Each pair would read as another one if the fields could run into each other.
  const std::pair<std::string, std::string> pairs[] = {
      {"1.0", kLower},
      {"1.0 sha256=" + other, kLower},
      {"1.0 sha256=" + kLower, other},
      {"1.0 sha256=" + kLower + "\ntandrel-halvorn-update version=1.0", kLower},
      {"1.0\n", kLower},
      {"1.0 ", kLower},
      {"1.0", other},
  };
  std::set<std::string> texts;
  for (const auto& [version, sha256] : pairs) texts.insert(SignedText(version, sha256));
  EXPECT_EQ(texts.size(), std::size(pairs));
}

}  // namespace
}  // namespace halvorn::updater
