#include "panes/client.h"

#include <gtest/gtest.h>

namespace halvorn::panes {
namespace {

TEST(Errors, WrappedFormsReadAndMatch) {
  struct Case {
    base::Error got;
    const base::Error& sentinel;
    std::string text;
  } cases[] = {
      {NoWindow(3), ErrNoWindow, "can't find window: 3"},
      {NoBuffer("b1"), ErrNoBuffer, "no buffer b1"},
      {NoBuffer(""), ErrNoBuffer, "no buffer "},
      {NoClient("client-2"), ErrNoClient, "can't find client: client-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.Message(), c.text);
    EXPECT_TRUE(c.got.Is(c.sentinel)) << c.text;
    EXPECT_FALSE(c.got.Is(ErrExited)) << c.text;
  }
  EXPECT_EQ(ErrExited.Message(), "window's program has exited");
}

}  // namespace
}  // namespace halvorn::panes
