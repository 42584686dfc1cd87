// The shell found on this Linux machine (CI has bash in /bin or /usr/bin).
#include <gtest/gtest.h>

#include "hostexec/hostexec.h"

namespace halvorn::hostexec {
namespace {

TEST(DiscoveryTest, FindShellFindsThisMachinesBash) {
  auto s = FindShell();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Bash, s->Launcher);
  EXPECT_TRUE(s->Root.empty());
  EXPECT_TRUE(s->Bash.ends_with("/bash"));
  EXPECT_EQ(FindShell(), s);
}

}  // namespace
}  // namespace halvorn::hostexec
