#include "sshserver/pending.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvorn::sshserver {
namespace {

using namespace std::chrono_literals;

const base::Clock::time_point t0 = base::Clock::time_point() + 1h;
// The server owes no connection its next move.
bool none(uint64_t) { return false; }

TEST(PendingLogins, OnlyAConnectionPastTheCapMakesOneGoAndNeverTheNewcomer) {
  PendingLogins p(3);
  for (uint64_t id = 1; id <= 3; ++id) EXPECT_EQ(p.Add(id, t0, none), std::nullopt);
  EXPECT_EQ(p.Add(4, t0, none), 1u);  // all alike: the first accepted
  EXPECT_EQ(p.Size(), 3u);
  p.Remove(2);  // logged in
  EXPECT_EQ(p.Add(5, t0, none), std::nullopt);
  EXPECT_EQ(p.Add(6, t0, none), 3u);
}

TEST(PendingLogins, TheOneToGo) {
  struct Held {
    int stage;
    base::Clock::duration sinceStep;  // before the newcomer
    bool owed = false;                // the server owes it its next move
  };
  struct Case {
    const char* name;
    std::vector<Held> held;  // ids 0, 1, 2
    uint64_t goes;
  };
  const Case cases[] = {
      {"none stalled: the longest without a step, however far it got",
       {{10, 900ms}, {0, 200ms}, {4, 100ms}},
       0},
      {"a stalled one before any fresh one", {{0, 100ms}, {10, 5s}, {0, 900ms}}, 1},
      {"among the stalled, the least advanced", {{8, 100s}, {0, 2s}, {4, 50s}}, 1},
      {"among equally advanced stalled ones, the one stalled longest",
       {{5, 3s}, {5, 9s}, {5, 4s}},
       1},
      {"one the server owes its next move goes last", {{0, 100s, true}, {10, 100ms}, {4, 50ms}}, 1},
      {"when the server owes every one, as if it owed none",
       {{0, 100ms, true}, {10, 5s, true}, {4, 3s, true}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingLogins p(c.held.size());
    auto now = t0 + 1000s;
    auto owed = [&](uint64_t id) { return id < c.held.size() && c.held[id].owed; };
    for (uint64_t id = 0; id < c.held.size(); ++id) {
      ASSERT_EQ(p.Add(id, now - 1000s, none), std::nullopt);
      p.Step(id, c.held[id].stage, now - c.held[id].sinceStep);
    }
    EXPECT_EQ(p.Add(99, now, owed), c.goes);
  }
}

TEST(PendingLogins, AStageBackOrAnUnknownConnectionChangesNothing) {
  PendingLogins p(2);
  ASSERT_EQ(p.Add(1, t0, none), std::nullopt);
  ASSERT_EQ(p.Add(2, t0, none), std::nullopt);
  p.Step(1, 8, t0);
  p.Step(2, 4, t0 + 1500ms);
  // 1 is stalled at 8, 2 not yet; going back is no step.
  p.Step(1, 4, t0 + 1900ms);
  p.Step(7, 10, t0 + 1900ms);
  EXPECT_EQ(p.Add(3, t0 + 2s, none), 1u);
  EXPECT_EQ(p.Size(), 2u);
}

// A flood of connections that never step again after their first bytes, against a client that
// sends its banner at once and steps forward now and then until it logs in. Time runs in
// milliseconds.
TEST(PendingLogins, AClientThatKeepsSteppingOutlivesAFlood) {
  struct Flood {
    const char* name;
    int floodStage;   // where each flood connection stops
    int floodEvery;   // ms between flood connections
    int clientEvery;  // ms between the client's steps
  };
  const Flood floods[] = {
      {"idle connections, one a millisecond", 0, 1, 10},
      {"banners only", 5, 1, 10},
      {"handshakes stopped after the key exchange offer", 8, 1, 10},
      {"key exchanges completed, no login", 10, 1, 10},
      {"a slow client against a slow idle flood", 0, 50, 2000},
  };
  const int clientStages[] = {4, 5, 8, 10, 11, 11};
  for (const auto& f : floods) {
    SCOPED_TRACE(f.name);
    PendingLogins p(32);
    // Ids count up with each accept, as the server gives them.
    uint64_t client = 0;
    constexpr int kClientArrives = 2000;
    const int end = kClientArrives + f.clientEvery * (std::size(clientStages) + 1);
    size_t step = 0;
    uint64_t next = 0;
    bool clientIn = false;
    for (int ms = 0; ms < end; ++ms) {
      auto now = t0 + std::chrono::milliseconds(ms);
      if (ms == kClientArrives) {
        client = next++;
        p.Add(client, now, none);
        clientIn = true;
      } else if (ms % f.floodEvery == 0) {
        uint64_t id = next++;
        auto out = p.Add(id, now, none);
        ASSERT_FALSE(clientIn && out == client) << "after " << step << " client steps";
        if (f.floodStage > 0) p.Step(id, f.floodStage, now);
      }
      // Its banner comes at once; the later steps wait on round trips and its own work.
      int since = ms - kClientArrives;
      if (clientIn && (since == 1 || (since > 1 && since % f.clientEvery == 0))) {
        p.Step(client, clientStages[step++], now);
        if (step == std::size(clientStages)) {
          p.Remove(client);  // logged in
          clientIn = false;
        }
      }
      ASSERT_LE(p.Size(), 32u);
    }
    EXPECT_EQ(step, std::size(clientStages));
  }
}

}  // namespace
}  // namespace halvorn::sshserver
