#include <gtest/gtest.h>

#include "sshdial/sshdial.h"

namespace halvorn::sshdial {
namespace {

TEST(Unreachable, TakesTheFirstLineThatIsNotBlank) {
  struct Case {
    std::string cause, want;
  } cases[] = {
      {"\n\nEOF", "ssh: unreachable: EOF"},
      {"read: connection reset\nmore detail", "ssh: unreachable: read: connection reset"},
      {"  \r\n\tfirst\r\nsecond", "ssh: unreachable: \tfirst"},
      {"\n \n", "ssh: unreachable: \n \n"},
      {"", "ssh: unreachable: "},
  };
  for (const auto& c : cases) {
    base::Error cause(c.cause);
    base::Error e = Unreachable(cause);
    EXPECT_EQ(e.Message(), c.want) << c.cause;
    EXPECT_TRUE(IsUnreachable(e));
    EXPECT_TRUE(e.Is(cause)) << "unwrapping gives the cause";
  }
  EXPECT_FALSE(IsUnreachable(ErrExecRefused));
}

TEST(Errors, FixedTexts) {
  EXPECT_EQ(ErrKeyNotAccepted.Message(), "ssh: this machine's key was not accepted");
  EXPECT_EQ(ErrHostKeyChanged.Message(), "ssh: the server's host key changed (or isn't pinned)");
  EXPECT_EQ(ErrNoHostKeyPin.Message(), "ssh: no host key pin");
  EXPECT_EQ(ErrChannelOpenTimeout.Message(), "ssh: channel open timed out");
  EXPECT_EQ(ErrExecRefused.Message(), "ssh: exec refused");
}

}  // namespace
}  // namespace halvorn::sshdial
