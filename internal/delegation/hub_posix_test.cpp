#include <gtest/gtest.h>

#include "base/nothreads_posix_test.h"
#include "delegation/hub.h"
#include "delegation/support_test.h"

namespace halvorn::delegation {
namespace {

using testing::LineClient;
using testing::logMark;
using testing::logSince;

TEST(HubPosix, AConnectionThatGetsNoThreadIsDroppedAndTheHubAcceptsOn) {
  std::string path = testing::testData() + "/nothreads.sock";
  Hub hub(path);
  ASSERT_TRUE(hub.Start());
  size_t mark = logMark();
  {
    base::NoNewThreads limit;
    ASSERT_TRUE(limit.Ok());
    auto dropped = LineClient::dial(path);
    EXPECT_TRUE(dropped.endsEmpty());
  }
  auto served = LineClient::dial(path);
  ASSERT_TRUE(served.send("tandrel-hello w1\n"));
  EXPECT_EQ(served.line(), "tandrel-local");
  auto lines = logSince(mark);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("delegation: dropped a connection: no thread: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace halvorn::delegation
