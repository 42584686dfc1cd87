#include "base/error.h"

#include <gtest/gtest.h>

namespace halvorn::base {
namespace {

const Error ErrThing = Error::Sentinel("thing missing");

TEST(Error, WrapReadsContextColonCauseAndKeepsSentinel) {
  Error e = ErrThing.Wrap("load").Wrap("serve");
  EXPECT_EQ(e.Message(), "serve: load: thing missing");
  EXPECT_TRUE(e.Is(ErrThing));
  EXPECT_EQ(e.Root().Message(), "thing missing");
  EXPECT_FALSE(Error("thing missing").Is(ErrThing)) << "equal text is not the same sentinel";
}

TEST(Error, WrapAsKeepsItsOwnTextAndTheSentinel) {
  Error e = ErrThing.WrapAs("thing missing: 7").Wrap("get");
  EXPECT_EQ(e.Message(), "get: thing missing: 7");
  EXPECT_TRUE(e.Is(ErrThing));
  EXPECT_FALSE(Error("thing missing: 7").Is(ErrThing));
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return Failf("odd {}", x);
    return x / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3));
  EXPECT_EQ(half(3).error().Message(), "odd 3");
}

TEST(Error, ErrnoErrorKeepsCode) {
  Error e = ErrnoError("open x", ENOENT);
  EXPECT_EQ(e.Code(), ENOENT);
  EXPECT_EQ(e.Message(), "open x: No such file or directory");
}

}  // namespace
}  // namespace halvorn::base
