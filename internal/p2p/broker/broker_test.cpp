#include "p2p/broker/broker.h"

#include <gtest/gtest.h>

namespace halvorn::p2p::broker {
namespace {

TEST(BrokerTest, PathsAndPrivateRanges) {
  const std::vector<std::pair<const char*, bool>> priv = {
      {"10.1.2.3", true},    {"192.168.0.1", true}, {"172.16.0.1", true}, {"172.31.255.255", true},
      {"172.15.0.1", false}, {"172.32.0.1", false}, {"FE80::1", true},    {"fe80::2", true},
      {"127.0.0.1", false},  {"8.8.8.8", false},    {"172.x.0.1", false}, {"172.", false},
  };
  for (auto [ip, want] : priv) EXPECT_EQ(isPrivate(ip), want) << ip;

  struct PathCase {
    const char* kind;
    const char* ip;
    const char* path;
    const char* label;
    const char* report;
  };
  const std::vector<PathCase> paths = {
      {"relay", "192.168.1.2", "relay", "Relayed", "relay"},
      {"host", "192.168.1.2", "lan", "Direct (LAN)", "direct"},
      {"host", "8.8.8.8", "direct", "Direct", "direct"},
      {"srflx", "10.0.0.1", "direct", "Direct", "direct"},
  };
  for (const auto& c : paths) {
    signal::Candidate cand{c.kind, "tcp", c.ip, 1, 0, std::nullopt};
    Path p = pathFor(cand);
    EXPECT_EQ(p, c.path) << c.kind << " " << c.ip;
    EXPECT_EQ(Label(p), c.label);
    EXPECT_EQ(ReportKind(p), c.report);
  }
}

TEST(BrokerTest, CandidateFilterBeforeTheRace) {
  struct Case {
    const char* kind;
    const char* ip;
    int port;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"host", "127.0.0.1", 2223, false},
      {"host", "127.5.5.5", 22, false},
      {"srflx", "::1", 22, false},
      {"host", "::", 22, false},
      {"host", "0.0.0.0", 22, false},
      {"host", "0.1.2.3", 22, false},
      {"host", "224.0.0.1", 22, false},
      {"host", "239.1.1.1", 22, false},
      {"host", "ff02::1", 22, false},
      {"host", "255.255.255.255", 22, false},
      {"host", "::ffff:127.0.0.1", 22, false},
      {"host", "8.8.8.8", 0, false},
      {"srflx", "not-an-ip", 22, false},
      {"host", "192.168.1.5", 22, true},
      {"host", "10.0.0.7", 22, true},
      {"srflx", "8.8.8.8", 443, true},
      {"host", "2606:4700::1", 22, true},
      {"relay", "127.0.0.1", 50000, true},  // the relay's own address
      {"relay", "127.0.0.1", 0, false},
  };
  std::vector<signal::Candidate> all;
  std::vector<signal::Candidate> want;
  for (const auto& c : cases) {
    signal::Candidate cand{c.kind, "tcp", c.ip, c.port, 0, std::nullopt};
    EXPECT_EQ(dialable(cand), c.kept) << c.kind << " " << c.ip << ":" << c.port;
    all.push_back(cand);
    if (c.kept) want.push_back(cand);
  }
  EXPECT_EQ(filterCandidates(all), want);
}

signal::IncomingFrame frameFrom(std::string from, std::vector<signal::Candidate> cands) {
  signal::IncomingFrame f;
  f.Type = "signal";
  f.ConnectionID = "grant-1";
  f.Kind = "candidate";
  f.From = std::move(from);
  f.Payload.Candidates = std::move(cands);
  return f;
}

TEST(BrokerTest, SessionTakesOnlyThePeersFramesOnce) {
  signal::ConnectionGrant g;
  g.ID = "grant-1";
  g.Peer.SignalID = "sig-peer";
  Session s(g);
  auto a = signal::NewCandidate("srflx", "tcp", "8.8.8.8", 4000);
  auto b = signal::NewCandidate("srflx", "tcp", "8.8.8.8", 4001);
  auto r = signal::NewCandidate("relay", "tcp", "1.1.1.1", 5000, 600);
  struct Step {
    std::string from;
    std::vector<signal::Candidate> cands;
    bool taken;
  };
  const std::vector<Step> steps = {
      {"sig-stranger", {signal::NewCandidate("srflx", "tcp", "6.6.6.6", 1)}, false},
      {"", {r}, false},
      {"sig-peer", {a, a}, true},
      {"sig-peer", {a, b, r}, true},
      {"sig-stranger", {r}, false},
  };
  for (const auto& st : steps) {
    auto f = frameFrom(st.from, st.cands);
    bool taken = s.accept(f);
    EXPECT_EQ(taken, st.taken) << st.from;
    if (taken) s.receive(f.Payload);
  }
  EXPECT_EQ(s.candidates(), (std::vector<signal::Candidate>{a, b, r}));
  EXPECT_EQ(s.srflxIPs(), std::vector<std::string>{"8.8.8.8"});
  EXPECT_TRUE(s.gotPeerFrame());

  Session quiet(g);
  EXPECT_FALSE(quiet.accept(frameFrom("sig-stranger", {a})));
  EXPECT_FALSE(quiet.gotPeerFrame());
}

TEST(BrokerTest, AnswerReportSaysWhatHappened) {
  struct Case {
    bool relaySent, sawPeer;
    std::chrono::milliseconds elapsed;
    controlplane::ConnectionReport want;
  };
  const std::vector<Case> cases = {
      {true, true, std::chrono::milliseconds(1234), {"connected", "relay", 1234, ""}},
      {true, true, std::chrono::milliseconds(700000), {"connected", "relay", 600000, ""}},
      {false, true, std::chrono::milliseconds(5), {"failed", "", std::nullopt, "ice"}},
      {false, false, std::chrono::milliseconds(5), {"failed", "", std::nullopt, "signaling"}},
  };
  for (const auto& c : cases) {
    auto r = answerReport(c.relaySent, c.sawPeer, c.elapsed);
    EXPECT_EQ(r.Outcome, c.want.Outcome);
    EXPECT_EQ(r.PathKind, c.want.PathKind);
    EXPECT_EQ(r.TimeToConnectedMs, c.want.TimeToConnectedMs);
    EXPECT_EQ(r.FailureStage, c.want.FailureStage);
  }
}

TEST(BrokerTest, PathUpdatesAndRecoveryResetPaths) {
  auto b = Broker::NewBroker();
  b->Identity = [] { return std::optional<identity::Identity>(); };
  int changed = 0;
  b->OnPathChanged = [&] { ++changed; };
  struct Step {
    netmon::Update u;
    int wantChanged;
  };
  const std::vector<Step> steps = {
      {{"satisfied|eth0|eth0=10.0.0.2", true}, 0},  // the first: no previous signature
      {{"satisfied|eth0|eth0=10.0.0.2", true}, 0},  // the same
      {{"unsatisfied||", false}, 0},                // recorded only
      {{"satisfied|eth0|eth0=10.0.0.3", true}, 1},  // changed
  };
  for (const auto& st : steps) {
    b->handlePathUpdate(st.u);
    EXPECT_EQ(changed, st.wantChanged) << st.u.Signature;
  }
  b->channelRecovered(std::chrono::seconds(30));  // a reset just happened: ignored
  EXPECT_EQ(changed, 1);
  b->Close();
}

}  // namespace
}  // namespace halvorn::p2p::broker
