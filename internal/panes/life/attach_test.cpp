#include "panes/life/attach.h"

#include <gtest/gtest.h>

namespace halvorn::panes {
namespace {

TEST(TerminalReset, IsTheSeventySixByteSequence) {
  EXPECT_EQ(terminalReset.size(), 76u);
  EXPECT_TRUE(terminalReset.starts_with("\x1b[?1049l\x1b[?2004l\x1b[?1l\x1b>"));
  EXPECT_TRUE(terminalReset.ends_with("\x1b[r\x1b[0m\x1b[?25h"));
}

}  // namespace
}  // namespace halvorn::panes
