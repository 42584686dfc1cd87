#include "sshserver/throttle.h"

#include <gtest/gtest.h>

namespace halvorn::sshserver {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottle, WritesSoManyAPeriodAndCountsTheRestIntoTheNextLine) {
  struct Event {
    base::Clock::duration at;
    std::optional<uint64_t> want;  // nullopt: held back
  };
  const Event events[] = {
      {0s, 0},              // the period starts with the first line
      {1s, 0},              //
      {2s, std::nullopt},   // two a period
      {59s, std::nullopt},  //
      {60s, 2},             // a new period, with the two held back
      {61s, 0},             //
      {62s, std::nullopt},  //
      {200s, 1},            // a quiet spell: the next period starts at its first event
      {201s, 0},            //
      {259s, std::nullopt},
  };
  LogThrottle t(2, 60s);
  const auto t0 = base::Clock::time_point() + 1h;
  for (const auto& e : events) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(e.at).count());
    EXPECT_EQ(t.Allow(t0 + e.at), e.want);
  }
}

}  // namespace
}  // namespace halvorn::sshserver
