#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/base64_kernels.h"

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
  EXPECT_EQ(Base64Decode(std::string_view()), "") << "a view of nothing is no text";
  // Line breaks anywhere are dropped, as MIME-wrapped text has them.
  for (const char* wrapped : {"Zm9v\r\nYg==", "Zm\n9vYg=\n=\n", "\r\nZm9vYg=="}) {
    EXPECT_EQ(Base64Decode(wrapped), "foob") << wrapped;
  }
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Z===", "====", "Zm9v!A==", "Zm=v", "Zg==Zm9v",
                          "Zm9=", "Zm9v\n!m9v"}) {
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

// Each vector kernel the CPU runs must write what the scalar one writes, at every length (their
// blocks, the loads near the end, the scalar tail and its padding) and from unaligned starts.
TEST(Base64, VectorKernelsEqualTheScalarOne) {
  using detail::Base64Kernel;
  std::mt19937 rng(7);
  std::string data(4200, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::vector<std::pair<size_t, size_t>> cases;  // (start, length)
  for (size_t n = 0; n <= 100; ++n) cases.emplace_back(n % 5, n);
  for (size_t n : {1023u, 1024u, 4096u, 4097u}) cases.emplace_back(3, n);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (Base64Kernel k : {Base64Kernel::ssse3, Base64Kernel::avx2}) {
    if (!detail::Runs(k)) continue;
    for (auto [start, n] : cases) {
      std::string want((n + 2) / 3 * 4, '?'), got(want.size() + 1, '?');
      detail::EncodeBase64(Base64Kernel::scalar, bytes + start, n, want.data());
      detail::EncodeBase64(k, bytes + start, n, got.data());
      EXPECT_EQ(got, want + "?") << static_cast<int>(k) << " at " << start << " length " << n;
    }
  }
  // Every byte value in every position of a group, against the table-free definition.
  std::string all;
  for (int i = 0; i < 256 * 3; ++i) all += static_cast<char>(i / 3 + (i % 3) * 85);
  std::string want;
  for (size_t i = 0; i < all.size(); i += 3) {
    const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(all[i]) << 16 |
                                             static_cast<unsigned char>(all[i + 1]) << 8 |
                                             static_cast<unsigned char>(all[i + 2]));
    for (int shift : {18, 12, 6, 0}) want += abc[(v >> shift) & 63];
  }
  EXPECT_EQ(Base64Encode(all), want);
}

}  // namespace
}  // namespace halvorn::base
