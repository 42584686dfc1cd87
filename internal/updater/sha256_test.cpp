#include "updater/sha256.h"

#include <gtest/gtest.h>

namespace halvorn::updater {
namespace {

TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string input;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 whole;
    whole.Update(c.input);
    EXPECT_EQ(whole.HexDigest(), c.want) << c.input.size() << " bytes";

    Sha256 pieces;
    for (size_t i = 0; i < c.input.size(); i += 4093)
      pieces.Update(std::string_view(c.input).substr(i, 4093));
    EXPECT_EQ(pieces.HexDigest(), c.want) << c.input.size() << " bytes in pieces";
  }
}

}  // namespace
}  // namespace halvorn::updater
