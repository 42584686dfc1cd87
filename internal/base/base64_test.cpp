#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace halvorn::base {
namespace {

TEST(Base64, StrictPaddedForm) {
  const std::pair<std::string, std::string> good[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, encoded] : good) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    auto d = Base64Decode(encoded);
    ASSERT_TRUE(d) << encoded;
    EXPECT_EQ(*d, plain);
  }
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v!A==", "Zm=v"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvorn::base
