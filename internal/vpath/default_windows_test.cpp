#include <gtest/gtest.h>

#include "paths/paths.h"
#include "vpath/vpath.h"

namespace halvorn::vpath {
namespace {

TEST(Default, IsAWindowsMapperOfThisUser) {
  const Mapper& m = Default();
  EXPECT_TRUE(m.Windows);
  EXPECT_TRUE(paths::IsAbs(m.Home)) << m.Home;
  EXPECT_TRUE(paths::IsAbs(m.Temp)) << m.Temp;
  EXPECT_NE(m.Temp.back(), '\\') << m.Temp;
  EXPECT_EQ(m.ToReal("/tmp").value(), m.Temp);
  EXPECT_EQ(&Default(), &m);
}

}  // namespace
}  // namespace halvorn::vpath
