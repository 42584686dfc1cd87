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

// Appending grows strings past their inline buffer; a stream encoded in pieces of whole 3-byte
// groups must equal the whole encoding.
TEST(Base64, AppendedPiecesEqualTheWholeEncoding) {
  std::string plain(1000, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 31 + i / 7);
  const std::string whole = Base64Encode(plain);
  ASSERT_EQ(Base64Decode(whole), plain);
  for (size_t piece : {3u, 33u, 999u}) {
    std::string out = "prefix:";
    for (size_t at = 0; at < plain.size(); at += piece) {
      AppendBase64(out, std::string_view(plain).substr(at, piece));
    }
    EXPECT_EQ(out, "prefix:" + whole) << piece;
  }
}

}  // namespace
}  // namespace halvorn::base
