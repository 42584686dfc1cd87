#include <gtest/gtest.h>

#include "vpath/vpath.h"

namespace halvorn::vpath {
namespace {

TEST(Default, IsALinuxMapperOfThisUser) {
  const Mapper& m = Default();
  EXPECT_FALSE(m.Windows);
  EXPECT_FALSE(m.Home.empty());
  EXPECT_EQ(m.Home.front(), '/');
  EXPECT_FALSE(m.Temp.empty());
  EXPECT_NE(m.Temp.back(), '/');
  EXPECT_EQ(&Default(), &m);
}

}  // namespace
}  // namespace halvorn::vpath
