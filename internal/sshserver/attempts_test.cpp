#include "sshserver/attempts.h"

#include <gtest/gtest.h>

#include <string>

namespace halvorn::sshserver {
namespace {

TEST(AuthAttempts, TheConnectionEndsAtTheRefusalThatUsesUpItsTries) {
  struct Case {
    const char* name;
    // One letter a request: n "none" refused, r another method or key refused, a accepted (a
    // key the server will take a signature for).
    std::string requests;
    int endsAt;  // 1-based request that ends the connection, 0 for none
  };
  const Case cases[] = {
      {"a first none is free", "nrrrrrr", 7},
      {"without none, six refusals", "rrrrrr", 6},
      {"a later none counts", "nnnnnnn", 7},
      {"accepted keys do not count", "narrrrararrr", 10},
      {"five refusals and a login", "nrrrrra", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthAttempts attempts;
    int ended = 0;
    for (size_t i = 0; i < c.requests.size() && ended == 0; ++i) {
      char r = c.requests[i];
      if (attempts.Judge(r != 'a', r == 'n')) ended = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(ended, c.endsAt);
  }
}

}  // namespace
}  // namespace halvorn::sshserver
