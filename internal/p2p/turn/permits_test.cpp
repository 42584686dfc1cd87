#include <gtest/gtest.h>

#include "p2p/turn/listener.h"

namespace halvorn::p2p::turn {
namespace {

TEST(PermitsTest, IsPublicUnicastRanges) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"2606:4700::1", true},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"198.19.255.255", false},
      {"198.20.0.1", true},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"224.0.0.1", false},
      {"10.0.0.5", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"198.51.100.3", false},
      {"203.0.113.9", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"0.1.2.3", false},
      {"::ffff:8.8.8.8", false},
      {"2001:db8::1", false},
      {"2001:db9::1", true},
      {"fe80::1", false},
      {"::1", false},
      {"4000::1", false},
      {"not an ip", false},
      {"", false},
  };
  for (auto [ip, want] : cases) EXPECT_EQ(IsPublicUnicast(ip), want) << ip;
}

TEST(PermitsTest, AdmissibleKeepsFourDistinctAdmitted) {
  struct Case {
    const char* name;
    std::vector<std::string> in, want;
  };
  const std::vector<Case> cases = {
      {"nothing public", {"10.0.0.5", "203.0.113.9", "2001:db8::1"}, {}},
      {"five public",
       {"8.8.8.8", "8.8.4.4", "1.1.1.1", "9.9.9.9", "4.4.4.4"},
       {"8.8.8.8", "8.8.4.4", "1.1.1.1", "9.9.9.9"}},
      {"repeats and refusals",
       {"8.8.8.8", "10.1.1.1", "8.8.8.8", "1.1.1.1"},
       {"8.8.8.8", "1.1.1.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Admissible(c.in, IsPublicUnicast), c.want) << c.name;
}

TEST(PermitsTest, AddCountsInstalledInFlightAndPending) {
  auto p = NewRelayPermits({"8.8.8.8", "10.0.0.1"}, {"1.1.1.1"}, nullptr);
  EXPECT_EQ(p.Installed, std::vector<std::string>{"8.8.8.8"});  // the private one is dropped
  EXPECT_EQ(p.pending(), (std::vector<PendingIP>{{"1.1.1.1", 0}}));
  auto taken = p.TakeOne();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(p.inFlight().contains("1.1.1.1"));
  const std::vector<std::pair<const char*, bool>> adds = {
      {"8.8.8.8", true},       // installed
      {"1.1.1.1", true},       // in flight
      {"9.9.9.9", true},       // new: pending
      {"9.9.9.9", true},       // pending already
      {"192.168.1.1", false},  // not admitted
      {"4.4.4.4", true},       // the fourth
      {"5.5.5.5", false},      // a fifth
  };
  for (auto [ip, want] : adds) EXPECT_EQ(p.Add(ip), want) << ip;
  EXPECT_EQ(p.Record(*taken, true), "installed");
  EXPECT_FALSE(p.inFlight().contains("1.1.1.1"));
  EXPECT_EQ(p.Installed, (std::vector<std::string>{"8.8.8.8", "1.1.1.1"}));
}

TEST(PermitsTest, RetriesUntilTheSixthTry) {
  auto p = NewRelayPermits({}, {"8.8.8.8"}, nullptr);
  std::vector<std::string> outcomes;
  while (auto t = p.TakeOne()) outcomes.push_back(p.Record(*t, false));
  // Tried once at start; the loop tries 6 more times (tries 0..5), the last giving up.
  std::vector<std::string> want(5, "failed — retrying");
  want.push_back("failed — giving up");
  EXPECT_EQ(outcomes, want);
  EXPECT_TRUE(p.Installed.empty());
}

TEST(PermitsTest, FailedRenewalRetriesThreeTimesAndStaysInstalled) {
  auto p = NewRelayPermits({"8.8.8.8"}, {}, nullptr);
  p.RenewalFailed("8.8.8.8");
  p.RenewalFailed("8.8.8.8");  // already pending: once
  EXPECT_EQ(p.pending(), (std::vector<PendingIP>{{"8.8.8.8", kRenewalFailedTries}}));
  int tries = 0;
  std::string last;
  while (auto t = p.TakeOne()) {
    ++tries;
    last = p.Record(*t, false);
    EXPECT_EQ(p.Installed, std::vector<std::string>{"8.8.8.8"});
  }
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(last, "failed — giving up");
}

TEST(PermitsTest, AdmitHookReplacesTheDefault) {
  auto loopbackOnly = [](const std::string& ip) { return ip == "127.0.0.1"; };
  auto p = NewRelayPermits({"127.0.0.1", "8.8.8.8"}, {}, loopbackOnly);
  EXPECT_EQ(p.Installed, std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(p.Add("8.8.8.8"));
}

}  // namespace
}  // namespace halvorn::p2p::turn
