#include "p2p/netmon/netmon.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#endif

#include <atomic>
#include <cstring>
#include <thread>

#include "base/eventually_test.h"

namespace halvorn::p2p::netmon {
namespace {

using namespace std::chrono_literals;

// How long a test waits for the monitor's thread: far more than it needs, so only a fault runs it
// out.
constexpr auto kWait = 30s;

TEST(NetmonTest, SignatureOfInterfaceLists) {
  struct Case {
    const char* name;
    std::vector<Interface> list;
    std::string want;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "unsatisfied||", false},
      {"one wifi",
       {{"Wi-Fi", true, false, {"192.168.1.20"}}},
       "satisfied|Wi-Fi|Wi-Fi=192.168.1.20",
       true},
      {"down, loopback and virtual skipped",
       {{"eth0", false, false, {"10.0.0.2"}},
        {"lo", true, true, {"127.0.0.1"}},
        {"docker0", true, false, {"172.17.0.1"}},
        {"eth1", true, false, {"10.1.0.2"}}},
       "satisfied|eth1|eth1=10.1.0.2",
       true},
      {"link-local and loopback addresses only",
       {{"eth0", true, false, {"169.254.3.4"}}, {"eth1", true, false, {"127.0.0.9"}}},
       "unsatisfied||",
       false},
      {"no IPv4 at all", {{"eth0", true, false, {}}}, "unsatisfied||", false},
      {"sorted and deduplicated",
       {{"wlan0", true, false, {"10.0.0.9", "10.0.0.3", "10.0.0.9"}},
        {"eth0", true, false, {"192.168.0.2"}}},
       "satisfied|eth0,wlan0|eth0=192.168.0.2,wlan0=10.0.0.3,wlan0=10.0.0.9",
       true},
  };
  for (const auto& c : cases) {
    Update u = Read(c.list);
    EXPECT_EQ(u.Signature, c.want) << c.name;
    EXPECT_EQ(u.Usable, c.usable) << c.name;
  }
}

TEST(NetmonTest, VirtualNames) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"vEthernet (WSL)", true},
      {"Tailscale", true},
      {"Npcap Loopback Adapter", true},
      {"OpenVPN Wintun", true},
      {"Bluetooth Network Connection", true},
      {"Local Area Connection* 2", true},
      {"docker0", true},
      {"br-1a2b", true},
      {"wg0", true},
      {"My VPN link", true},
      {"Pseudo-Interface", true},
      {"Intel Virtual NIC", true},
      {"Wi-Fi", false},
      {"eth0", false},
      {"enp3s0", false},
      {"Ethernet 2", false},
  };
  for (auto [name, want] : cases) EXPECT_EQ(isVirtual(name), want) << name;
}

// Routing messages built by hand; on Linux the numbers are checked against the kernel's.
constexpr uint16_t kNewRoute = 24, kNewAddr = 20, kDelLink = 17;
constexpr uint32_t kHeader = 16;
#ifdef __linux__
static_assert(kNewRoute == RTM_NEWROUTE && kNewAddr == RTM_NEWADDR && kDelLink == RTM_DELLINK);
static_assert(kHeader == sizeof(nlmsghdr));
#endif

std::string message(uint16_t type, uint32_t len) {
  std::string out(kHeader, '\0');
  std::memcpy(out.data(), &len, 4);
  std::memcpy(out.data() + 4, &type, 2);
  out.resize(std::max<size_t>(out.size(), (len + 3) & ~3u), '\0');
  return out;
}

TEST(NetmonTest, NetlinkReaderChecksLengths) {
  std::string route = message(kNewRoute, kHeader + 12);
  std::string addr = message(kNewAddr, kHeader + 8);
  std::string link = message(kDelLink, kHeader);
  std::string tooLong = message(kNewRoute, 4000).substr(0, kHeader + 4);
  std::string oddLength = message(kNewRoute, kHeader + 5);  // padded to 24
  const std::vector<std::tuple<const char*, std::string, bool>> cases = {
      {"empty", "", false},
      {"route only", route, false},
      {"route then address", route + addr, true},
      {"link", link, true},
      {"length past the buffer", tooLong, true},
      {"length below a header", message(kNewRoute, 3).substr(0, kHeader), true},
      {"padded message then address", oddLength + addr, true},
      {"padded message alone", oddLength, false},
      {"stray tail", route + "xyz", true},
  };
  for (const auto& [name, bytes, want] : cases) {
    EXPECT_EQ(netlinkHasChange(bytes.data(), bytes.size()), want) << name;
  }
}

TEST(NetmonTest, KicksWithinTheMergeWindowGiveOneReading) {
  std::atomic<int> calls{0};
  Monitor m;
  m.PollEvery = std::chrono::hours(1);
  m.Handler = [&](const Update&) { ++calls; };
  m.Kick();  // before Start: lost
  m.Start();
  ASSERT_TRUE(base::Eventually([&] { return calls == 1; }, kWait));
  for (int i = 0; i < 10; ++i) m.Kick();
  ASSERT_TRUE(base::Eventually([&] { return calls == 2; }, kWait));
  // Two merge windows later the burst has still given only that one reading.
  std::this_thread::sleep_for(2 * kKickMerge);
  EXPECT_EQ(calls, 2);
  m.Kick();
  ASSERT_TRUE(base::Eventually([&] { return calls == 3; }, kWait));
  m.Stop();
  EXPECT_EQ(calls, 3);
}

TEST(NetmonTest, PollsRepeatTheSameSignature) {
  std::atomic<int> calls{0};
  std::string first, last;
  std::mutex mu;
  Monitor m;
  m.PollEvery = std::chrono::milliseconds(20);
  m.Handler = [&](const Update& u) {
    std::lock_guard lk(mu);
    if (calls == 0) first = u.Signature;
    last = u.Signature;
    ++calls;
  };
  m.Start();
  ASSERT_TRUE(base::Eventually([&] { return calls >= 4; }, kWait));
  m.Stop();
  std::lock_guard lk(mu);
  EXPECT_EQ(first, last);  // nothing changes on this machine while the test runs
}

}  // namespace
}  // namespace halvorn::p2p::netmon
