#include "p2p/turn/urls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <sstream>
#include <thread>

#include "base/tempdir_test.h"

namespace halvorn::p2p::turn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ParseHostPortTest, TheHandAlgorithm) {
  struct Case {
    std::string url;
    std::optional<HostPort> want;
  };
  const Case cases[] = {
      {"turn:198.51.100.7?transport=tcp", HostPort{"198.51.100.7", 3478, "tcp"}},
      {"turns:198.51.100.7:443?transport=tcp", HostPort{"198.51.100.7", 443, "tcp"}},
      {"turn:198.51.100.7:abc", HostPort{"198.51.100.7:abc", 3478, ""}},
      {"turns:relay.test", HostPort{"relay.test", 3478, ""}},
      {"stun:relay.test:19302", HostPort{"relay.test", 19302, ""}},
      {"turn:h?transport=udp&transport=tcp", HostPort{"h", 3478, "tcp"}},
      {"turn:h?transport&x=1", HostPort{"h", 3478, ""}},
      {"turn:h?&&transport=tcp&", HostPort{"h", 3478, "tcp"}},
      {"turn:h?Transport=tcp", HostPort{"h", 3478, ""}},
      {"turn:h:1?transport=tcp?x", HostPort{"h", 1, "tcp?x"}},
      {"turn:[2001:db8::1]:3478", HostPort{"[2001:db8::1]", 3478, ""}},
      {"turn:2001:db8::1", HostPort{"2001:db8:", 1, ""}},
      {"turn:h:", HostPort{"h:", 3478, ""}},
      {"turn:h:99999999999", HostPort{"h:99999999999", 3478, ""}},
      {"turn:", HostPort{"", 3478, ""}},
      {"no colon at all", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHostPort(c.url), c.want) << c.url;
  }
}

TEST(EndpointTest, Choosers) {
  const std::vector<std::string> mixed = {
      "stun:s.test:3478",
      "turn:a.test:3478?transport=udp",
      "turn:a.test:3478?transport=tcp",
      "turns:b.test:443",  // no transport: never chosen for TLS
      "turns:b.test:443?transport=tcp",
      "bogus",
  };
  EXPECT_EQ(PreferredRelayEndpoint(mixed), (RelayEndpoint{"b.test", 443, true}));
  EXPECT_EQ(PreferredTCPEndpoint(mixed), (HostPort{"a.test", 3478, "tcp"}));
  EXPECT_EQ(PreferredRelayEndpoint({"turn:a.test?transport=tcp", "turns:b.test:443"}),
            (RelayEndpoint{"a.test", 3478, false}));
  EXPECT_EQ(PreferredRelayEndpoint({"turns:b.test:443?transport=TCP", "stun:s"}), std::nullopt);
  EXPECT_EQ(StunEndpoint(mixed), (HostPort{"s.test", 3478, ""}));
  EXPECT_EQ(StunEndpoint({"turn:a.test:80?transport=tcp"}), (HostPort{"a.test", 80, "tcp"}));
  EXPECT_EQ(StunEndpoint({"turns:b.test:443?transport=tcp"}), std::nullopt);
  EXPECT_EQ(DistinctHosts(mixed), (std::vector<std::string>{"s.test", "a.test", "b.test"}));
  EXPECT_EQ(urlsOfHost(mixed, "b.test"),
            (std::vector<std::string>{"turns:b.test:443", "turns:b.test:443?transport=tcp"}));
  EXPECT_EQ(StunEndpointsPerHost(mixed),
            (std::vector<HostPort>{{"s.test", 3478, ""}, {"a.test", 3478, "tcp"}}));
  EXPECT_EQ(ResolveAll("192.0.2.9"), (std::vector<std::string>{"192.0.2.9"}));
  EXPECT_TRUE(ResolveAll("no-such-host.invalid").empty());
  EXPECT_FALSE(ResolveAll("localhost").empty());
}

// Runs with its own data folder so the relay probe's log line can be read back.
class OrderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_.emplace("halvorn-turnurls");
    setenv("TANDREL_HALVORN_DATA", folder_->Path().c_str(), 1);
  }
  static void TearDownTestSuite() { folder_.reset(); }
  void TearDown() override {
    late_.Wait();
    probeRTT = saved_;
  }

  static std::string logText() {
    std::ifstream in(fs::path(folder_->Path()) / "logs" / "tandrel-halvorn.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  ProbeFunc saved_ = probeRTT;
  base::TaskGroup late_;
  static inline std::optional<base::TempDir> folder_;
};

TEST_F(OrderTest, RanksMeasuredHostsAndKeepsTheRestInListOrder) {
  std::mutex mu;
  std::vector<std::pair<std::string, int>> probed;
  probeRTT = [&](const std::string& host, int port, std::chrono::steady_clock::duration)
      -> std::optional<std::chrono::steady_clock::duration> {
    {
      std::lock_guard lock(mu);
      probed.emplace_back(host, port);
    }
    if (host == "A") return 40700us;
    if (host == "C") return 12ms;
    return std::nullopt;
  };
  const std::vector<std::string> urls = {
      "turn:A:3478?transport=tcp",
      "turns:A:5349?transport=tcp",
      "stun:B:19302",
      "turn:C:3478?transport=udp",
      "broken",
      "turn:D:3478?transport=tcp",
      "stun:A",
  };
  auto got = OrderURLsByRTT(urls, 3, 1s, late_);
  EXPECT_EQ(got, (std::vector<std::string>{"turn:C:3478?transport=udp", "turn:A:3478?transport=tcp",
                                           "turns:A:5349?transport=tcp", "stun:A", "stun:B:19302",
                                           "turn:D:3478?transport=tcp"}));
  std::sort(probed.begin(), probed.end());
  // The TLS relay port where there is one, else the first URL's port; D is beyond the third.
  EXPECT_EQ(probed,
            (std::vector<std::pair<std::string, int>>{{"A", 5349}, {"B", 19302}, {"C", 3478}}));
  EXPECT_NE(logText().find("p2p: relay probe: A=40ms B=unreachable C=12ms\n"), std::string::npos);
}

TEST_F(OrderTest, OneHostOrOneProbeLeavesTheListAlone) {
  std::atomic<int> calls{0};
  probeRTT = [&](const std::string&, int, std::chrono::steady_clock::duration) {
    ++calls;
    return std::optional<std::chrono::steady_clock::duration>(1ms);
  };
  const std::vector<std::string> one = {"turn:B:1?transport=tcp", "stun:B"};
  const std::vector<std::string> two = {"turn:B:1?transport=tcp", "turn:A:1?transport=tcp"};
  auto before = logText();
  EXPECT_EQ(OrderURLsByRTT(one, 3, 1s, late_), one);
  EXPECT_EQ(OrderURLsByRTT(two, 1, 1s, late_), two);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(logText(), before);
}

TEST_F(OrderTest, ALateProbeIsIgnoredAndFinishesHarmlessly) {
  std::latch lateDone(1);
  probeRTT = [&](const std::string& host, int, std::chrono::steady_clock::duration)
      -> std::optional<std::chrono::steady_clock::duration> {
    if (host == "slow") {
      std::this_thread::sleep_for(1500ms);  // past the time-out and its second of grace
      lateDone.count_down();
      return 1ms;
    }
    return 30ms;
  };
  auto start = std::chrono::steady_clock::now();
  auto got = OrderURLsByRTT({"stun:slow", "stun:fast"}, 3, 200ms, late_);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got, (std::vector<std::string>{"stun:fast", "stun:slow"}));
  EXPECT_LT(took, 1400ms);  // gave up at the time-out plus one second
  EXPECT_NE(logText().find("p2p: relay probe: slow=unreachable fast=30ms"), std::string::npos);
  lateDone.wait();  // the late probe stores into state the call no longer holds
  std::this_thread::sleep_for(50ms);
}

TEST_F(OrderTest, TheDefaultProbeTimesARealConnect) {
  auto took = probeRTT("127.0.0.1", 1, 500ms);  // nothing listens on port 1 here
  EXPECT_FALSE(took);
}

}  // namespace
}  // namespace halvorn::p2p::turn
