#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/eventually_test.h"
#include "base/tasks.h"
#include "p2p/broker/broker.h"

namespace halvorn::p2p::broker {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what the broker's threads make true: far more than they need, so only
// a fault runs it out.
constexpr auto kWait = 30s;

int openFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

signal::Candidate cand(std::string kind, int port, std::int64_t prio) {
  return signal::Candidate{std::move(kind), "tcp", "127.0.0.1", port, prio, std::nullopt};
}

// Candidates whose port says how they behave: a listener's port connects after the delay the
// table gives; any other port is black-holed until its per-dial limit.
struct Fixture {
  std::unique_ptr<net::Listener> ln = *net::Listener::ListenTCP("127.0.0.1", 0);
  std::map<int, std::chrono::milliseconds> delays;
  std::atomic<int> dials{0};
  DialCandidateFunc saved = dialCandidate;
  // The server side goes at once: the descriptors counted are the dialler's.
  std::jthread acceptor{[this](std::stop_token st) {
    while (!st.stop_requested()) {
      auto c = ln->Accept();
      if (!c) return;
      (*c)->Close();
    }
  }};
  base::TaskGroup late;

  Fixture() {
    dialCandidate = [this](const signal::Candidate& c,
                           Clock::duration limit) -> base::Result<std::shared_ptr<net::Conn>> {
      ++dials;
      auto it = delays.find(c.Port);
      if (it == delays.end()) {
        std::this_thread::sleep_for(limit);
        return base::Fail(base::Error("i/o timeout"));
      }
      std::this_thread::sleep_for(it->second);
      auto ctx = base::Context::Background().WithTimeout(limit);
      auto conn = net::DialTCP(ctx, "127.0.0.1", ln->Port());
      if (!conn) return base::Fail(conn.error());
      return std::shared_ptr<net::Conn>(*conn);
    };
  }
  ~Fixture() {
    late.Wait();  // the late dials use this fixture
    dialCandidate = saved;
    ln->Close();
  }
};

TEST(RaceTest, WinnerByPriorityAndGrace) {
  using Millis = std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<signal::Candidate> cands;  // sorted by priority
    std::map<int, Millis> delays;
    int wantPort;  // 0: no winner
  };
  const std::vector<Case> cases = {
      {"best connects first",
       {cand("relay", 1, 300), cand("srflx", 2, 200)},
       {{1, Millis(0)}, {2, Millis(0)}},
       1},
      {"better one within the grace",
       {cand("host", 1, 300), cand("relay", 2, 100)},
       {{1, Millis(100)}, {2, Millis(0)}},
       1},
      {"better one after the grace is too late",
       {cand("host", 1, 300), cand("relay", 2, 100)},
       {{1, Millis(1500)}, {2, Millis(0)}},
       2},
      {"equal priorities: the first to connect",
       {cand("host", 1, 100), cand("host", 2, 100)},
       {{1, Millis(400)}, {2, Millis(0)}},
       2},
      {"all black-holed", {cand("host", 7, 100), cand("host", 8, 90)}, {}, 0},
  };
  for (const auto& c : cases) {
    Fixture fx;
    int before = openFds();
    std::map<int, Millis> delays;
    for (auto [port, d] : c.delays) delays[port] = d;
    fx.delays = delays;
    auto w =
        race(c.cands, std::chrono::seconds(3), Clock::now() + std::chrono::seconds(3), fx.late);
    if (c.wantPort == 0) {
      EXPECT_FALSE(w) << c.name;
    } else {
      ASSERT_TRUE(w) << c.name;
      EXPECT_EQ(w->cand.Port, c.wantPort) << c.name;
      w->conn->Close();
    }
    w.reset();
    // Every loser, also the late ones, is closed: the descriptors come back.
    EXPECT_TRUE(base::Eventually([&] { return openFds() <= before; }, kWait)) << c.name;
  }
}

TEST(RaceTest, BlackHoledCandidatesLeaveNoDescriptors) {
  Fixture fx;
  std::vector<signal::Candidate> cands;
  for (int i = 0; i < 30; ++i) cands.push_back(cand("srflx", 100 + i, 1000 - i));
  cands.push_back(cand("relay", 50, 5));
  fx.delays[50] = std::chrono::milliseconds(0);
  int before = openFds();
  // Only the 24 best are dialled; the good one is 31st, so the first race (1 s) and the second
  // (3 s) both find nothing.
  auto w = dialCandidates(cands, std::chrono::seconds(1), Clock::now() + std::chrono::seconds(5),
                          fx.late);
  EXPECT_FALSE(w);
  EXPECT_EQ(fx.dials, 48);
  cands.erase(cands.begin() + 10, cands.begin() + 30);  // now 11 entries, the good one included
  w = dialCandidates(cands, std::chrono::seconds(1), Clock::now() + std::chrono::seconds(5),
                     fx.late);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->cand.Port, 50);
  EXPECT_EQ(w->path, "relay");
  w->conn->Close();
  w.reset();
  EXPECT_TRUE(base::Eventually([&] { return openFds() <= before; }, kWait));
}

// With the priorities candidates really carry, every connecting at once in the order received,
// a host path beats a public one and a public one beats the relay; the relay connecting first
// is replaced within the grace.
TEST(RaceTest, DefaultPrioritiesOrderTheRace) {
  using Millis = std::chrono::milliseconds;
  auto real = [](const char* kind, const char* ip, int port) {
    auto c = signal::NewCandidate(kind, "tcp", ip, port);
    c.IP = "127.0.0.1";  // where the fixture sends it; the priority stays that of `ip`
    return c;
  };
  struct Case {
    const char* name;
    std::map<int, Millis> delays;
    int wantPort;
  };
  const std::vector<Case> cases = {
      {"all at once", {{1, Millis(0)}, {2, Millis(0)}, {3, Millis(0)}}, 1},
      {"relay first, host within the grace",
       {{1, Millis(100)}, {2, Millis(150)}, {3, Millis(0)}},
       1},
      {"relay first, srflx within the grace", {{2, Millis(100)}, {3, Millis(0)}}, 2},
      {"host too late", {{1, Millis(1500)}, {3, Millis(0)}}, 3},
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.delays = c.delays;
    std::vector<signal::Candidate> cands = {real("relay", "203.0.113.5", 3),
                                            real("srflx", "198.51.100.7", 2),
                                            real("host", "192.168.1.9", 1)};
    auto w = dialCandidates(cands, std::chrono::seconds(3), Clock::now() + std::chrono::seconds(4),
                            fx.late);
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->cand.Port, c.wantPort) << c.name;
    w->conn->Close();
  }
}

TEST(RaceTest, UDPCandidatesAreNeverDialled) {
  Fixture fx;
  auto c = cand("host", 1, 100);
  c.Proto = "udp";
  fx.delays[1] = std::chrono::milliseconds(0);
  EXPECT_FALSE(dialCandidates({c}, std::chrono::seconds(1), Clock::now() + std::chrono::seconds(2),
                              fx.late));
  EXPECT_EQ(fx.dials, 0);
}

}  // namespace
}  // namespace halvorn::p2p::broker
