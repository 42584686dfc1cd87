#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/eventually_test.h"
#include "p2p/controlplane/standin_test.h"
#include "p2p/devicechannel/devicechannel.h"
#include "p2p/devicechannel/manualtime_test.h"

namespace halvorn::p2p::devicechannel {
namespace {

using base::Json;
using controlplane::StandIn;
using namespace std::chrono_literals;

// Real time, for what the network and the stand-in do; the channel's own time is ManualTime.
using Clock = std::chrono::steady_clock;
// How long a test waits in real time: far more than the network and the stand-in need, so only a
// fault runs it out.
constexpr auto kWait = 20s;

// Waits until the channel has armed an alarm due within `horizon`; how far ahead it lies.
std::optional<Duration> alarmWithin(ManualTime& time, Duration horizon) {
  std::optional<Duration> in;
  base::Eventually(
      [&] {
        in = time.NextWithin(horizon);
        return in.has_value();
      },
      kWait);
  return in;
}

// A channel to the stand-in on a clock the test moves, whose callbacks write one line per event
// as the probe prints them.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Admin("POST", "/_standin/channel", Json{{"answerPings", true}}); }
  void TearDown() override { channel_.reset(); }

  Channel& open(std::string token = "tok-test") {
    auto endpoint = controlplane::NewEndpoint(server_.Base());
    channel_ = Channel::New(endpoint->DeviceChannelURL(), std::move(token), time_);
    Channel& c = *channel_;
    c.TLS.extraCAFile = server_.CAFile();
    c.OnSignal = [this](const signal::IncomingFrame& f) {
      note("signal " + f.ConnectionID + " " + std::to_string(f.Seq) + " " + f.Kind + " " + f.From);
    };
    c.OnConnectionOffered = [this](const signal::ConnectionGrant& g) {
      note("offered " + g.ID + " " + g.Peer.DeviceID);
    };
    c.OnError = [this](const std::string& code, const std::string& id) {
      if (code.starts_with(kSyncCode)) {
        std::lock_guard lock(mu_);
        synced_.insert(code);
        return;
      }
      note("error " + code + " " + id);
    };
    c.OnStateChange = [this](bool up) { note(up ? "state connected" : "state disconnected"); };
    c.OnRevoked = [this](int status) { note("revoked " + std::to_string(status)); };
    c.OnKeysChanged = [this] { note("keys-changed"); };
    c.OnRecovered = [this](Duration d) {
      {
        std::lock_guard lock(mu_);
        recovered_ = d;
      }
      note("recovered");
    };
    return c;
  }

  void note(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  size_t count(const std::string& line) {
    auto all = lines();
    return std::count(all.begin(), all.end(), line);
  }
  Json channelState() { return server_.Channel(); }
  size_t handshakes() { return channelState()["handshakes"].size(); }
  bool waitOpenSockets(size_t n) {
    return base::Eventually([&] { return channelState()["open"].get<size_t>() == n; }, kWait);
  }
  void handshakeStatus(Json status) {
    server_.Admin("POST", "/_standin/channel", Json{{"handshakeStatus", status}});
  }

  // A marker frame through the open socket, waited for: whatever the io thread had queued
  // before it (fired alarms, earlier frames, pongs) has run, and so have their callbacks.
  void sync() {
    std::string code = kSyncCode + std::to_string(++syncs_);
    server_.Push(Json{{"text", R"({"type":"error","error":")" + code + R"("})"}});
    ASSERT_TRUE(base::Eventually(
        [&] {
          std::lock_guard lock(mu_);
          return synced_.contains(code);
        },
        kWait))
        << code;
  }

  // Waits until the channel has armed its next dial about `base` away (within the 25 % jitter)
  // and moves time there.
  void redialAfter(Duration base) {
    auto wait = alarmWithin(*time_, base * 5 / 4);
    ASSERT_TRUE(wait) << "no dial armed within " << (base * 5 / 4).count() << " ms";
    EXPECT_GE(*wait, base * 3 / 4);
    time_->Advance(*wait);
  }

  static constexpr const char* kSyncCode = "sync-";
  StandIn server_;
  std::shared_ptr<ManualTime> time_ = std::make_shared<ManualTime>();
  std::unique_ptr<Channel> channel_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::set<std::string> synced_;
  int syncs_ = 0;
  Duration recovered_{0};
};

TEST_F(ChannelTest, ConnectsOnceAndCarriesFramesBothWaysInOrder) {
  Channel& c = open();
  c.Connect();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  ASSERT_TRUE(waitOpenSockets(1));
  EXPECT_EQ(handshakes(), 1u);
  Json hello = server_.Requests().back();
  EXPECT_EQ(hello["path"], "/v1/device-channel");
  EXPECT_EQ(hello["headers"]["authorization"], "Bearer tok-test");

  server_.Push(Json{
      {"text",
       R"({"type":"signal","connectionId":"g1","seq":1,"kind":"offer","from":"mac","payload":{"v":1,"note":"connect"}})"}});
  server_.Push(Json{
      {"text",
       R"({"type":"connection","connection":{"id":"g2","expiresAt":"x","self":{"deviceId":"me","signalId":"s1","role":"server"},"peer":{"deviceId":"mac","signalId":"s2","role":"client"}}})"}});
  server_.Push(Json{{"text", "not json at all"}});
  server_.Push(Json{{"text", R"({"type":"mystery"})"}});
  server_.Push(Json{{"text", R"({"type":"error","error":"peer-offline","connectionId":"g2"})"}});
  server_.Push(
      Json{{"text",
            R"({"type":"signal","connectionId":"g1","seq":2.0,"kind":"candidate","from":"mac"})"}});
  const std::vector<std::string> want = {
      "state connected",       "signal g1 1 offer mac",     "offered g2 mac",
      "error peer-offline g2", "signal g1 2 candidate mac",
  };
  ASSERT_TRUE(base::Eventually([&] { return lines().size() >= want.size(); }, kWait));
  EXPECT_EQ(lines(), want);

  signal::OutgoingFrame answer{"g2", 1, "answer",
                               signal::Payload{1, std::vector<signal::Candidate>{}, std::nullopt,
                                               std::nullopt, std::nullopt}};
  auto sent = c.Send(base::Context::Background(), answer);
  ASSERT_TRUE(sent) << sent.error().Message();
  ASSERT_TRUE(base::Eventually([&] { return channelState()["receivedCount"] == 1; }, kWait));
  EXPECT_EQ(channelState()["received"][0],
            R"({"connectionId":"g2","seq":1,"kind":"answer","payload":{"v":1,"candidates":[]}})");

  c.Close();
  EXPECT_FALSE(c.Connected());
  ASSERT_TRUE(waitOpenSockets(0));
  ASSERT_TRUE(base::Eventually([&] { return !channelState()["closes"].empty(); }, kWait));
  EXPECT_EQ(channelState()["closes"][0], 1001);
  // Closed, then wanted again: a new socket.
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  EXPECT_EQ(handshakes(), 2u);
}

TEST_F(ChannelTest, SendNeedsAConnectionAndAFrameThatFits) {
  Channel& c = open();
  signal::OutgoingFrame f{"g", 1, "offer", signal::Payload{}};
  auto st = c.Send(base::Context::Background(), f);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "device channel not connected");
  // Still dialling: a handshake that is refused never connects.
  handshakeStatus(500);
  c.Connect();
  EXPECT_TRUE(c.Send(base::Context::Background(), f).error().Is(ErrNotConnected));
  ASSERT_TRUE(base::Eventually([&] { return handshakes() == 1; }, kWait));
  handshakeStatus(nullptr);
  ASSERT_NO_FATAL_FAILURE(redialAfter(1s));
  ASSERT_TRUE(c.WaitConnected(20s));
  f.Payload.Note = std::string(5000, 'x');
  EXPECT_TRUE(c.Send(base::Context::Background(), f).error().Is(signal::ErrFrameTooLarge));
}

TEST_F(ChannelTest, KeysChangedEventsWithinTheWindowGiveOneCall) {
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  server_.Push(Json{{"text", R"({"type":"keys-changed"})"}, {"repeat", 3}});
  sync();
  // The window opened with the first of them and closes KeysCoalesce later, not before.
  time_->Advance(c.KeysCoalesce - 1ms);
  sync();
  EXPECT_EQ(count("keys-changed"), 0u);
  time_->Advance(1ms);
  ASSERT_TRUE(base::Eventually([&] { return count("keys-changed") == 1; }, kWait));
  time_->Advance(10s);
  sync();
  EXPECT_EQ(count("keys-changed"), 1u);
  // The window closed: the next event opens a new one.
  server_.Push(Json{{"text", R"({"type":"keys-changed"})"}});
  sync();
  time_->Advance(c.KeysCoalesce);
  ASSERT_TRUE(base::Eventually([&] { return count("keys-changed") == 2; }, kWait));
}

TEST_F(ChannelTest, ARevokedHandshakeIsReportedOnceAndNotRetried) {
  handshakeStatus(403);
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(base::Eventually([&] { return count("revoked 403") == 1; }, kWait));
  EXPECT_FALSE(c.Connected());
  // Wanted again it dials once more, behind anything the first refusal queued on the io thread;
  // neither refusal arms a redial.
  c.Connect();
  ASSERT_TRUE(base::Eventually([&] { return count("revoked 403") == 2; }, kWait));
  EXPECT_EQ(time_->Pending(), 0u);
  EXPECT_EQ(handshakes(), 2u);
  EXPECT_FALSE(c.Connected());
  // An unknown token is refused by the control plane itself.
  handshakeStatus(nullptr);
  Channel& other = open("no-such-token");
  other.Connect();
  ASSERT_TRUE(base::Eventually([&] { return count("revoked 401") == 1; }, kWait));
}

TEST_F(ChannelTest, RefusedHandshakesBackOffAndGrow) {
  handshakeStatus(500);
  Channel& c = open();
  c.Connect();
  const Duration bases[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (size_t i = 0; i < std::size(bases); ++i) {
    ASSERT_TRUE(base::Eventually([&] { return handshakes() == i + 1; }, kWait)) << i;
    ASSERT_NO_FATAL_FAILURE(redialAfter(bases[i])) << i;
  }
  ASSERT_TRUE(base::Eventually([&] { return handshakes() == std::size(bases) + 1; }, kWait));
  EXPECT_EQ(count("state connected"), 0u);
}

TEST_F(ChannelTest, RecycleAndReconnectNow) {
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  // Ten seconds old: young, so it stays unless forced.
  time_->Advance(10s);
  c.Recycle(false);
  EXPECT_TRUE(c.Connected());
  // Connected: nothing to do.
  c.ReconnectNow();
  sync();
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(handshakes(), 1u);

  testing::internal::CaptureStderr();
  c.Recycle(true);
  EXPECT_FALSE(c.Connected());
  ASSERT_NO_FATAL_FAILURE(redialAfter(500ms));
  ASSERT_TRUE(c.WaitConnected(20s));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(handshakes(), 2u);
  EXPECT_NE(log.find("p2p: device channel recycled"), std::string::npos) << log;
  // The outage was short: neither logged nor reported.
  EXPECT_EQ(log.find("back after"), std::string::npos) << log;
  EXPECT_EQ(count("recovered"), 0u);

  // As old as RecycleMinAge, it goes without force.
  time_->Advance(c.RecycleMinAge);
  c.Recycle(false);
  EXPECT_FALSE(c.Connected());
  ASSERT_NO_FATAL_FAILURE(redialAfter(500ms));
  ASSERT_TRUE(c.WaitConnected(20s));
  EXPECT_EQ(handshakes(), 3u);

  // Waiting out a 30 s backoff, ReconnectNow dials at once and the old timer lapses.
  handshakeStatus(500);
  server_.Push(Json{{"drop", true}});
  for (Duration base : {1s, 2s, 4s, 8s, 16s}) ASSERT_NO_FATAL_FAILURE(redialAfter(base));
  const Duration ceiling = 30s;
  auto pending = alarmWithin(*time_, ceiling * 5 / 4);
  ASSERT_TRUE(pending);
  EXPECT_GE(*pending, ceiling * 3 / 4);
  handshakeStatus(nullptr);
  size_t seen = handshakes();
  c.ReconnectNow();
  ASSERT_TRUE(c.WaitConnected(20s));
  EXPECT_EQ(handshakes(), seen + 1);
  time_->Advance(*pending);
  sync();
  EXPECT_EQ(handshakes(), seen + 1);
  EXPECT_TRUE(c.Connected());
}

TEST_F(ChannelTest, AnOutageIsReportedFromTheThresholdOn) {
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  struct Case {
    Duration down;
    const char* logged;  // null: neither logged nor reported
  };
  const Case cases[] = {
      {c.OutageThreshold - 1ms, nullptr},
      {c.OutageThreshold, "p2p: device channel back after 5 s down\n"},
      {12500ms, "p2p: device channel back after 12 s down\n"},
  };
  size_t drops = 0, reports = 0;
  for (const auto& tc : cases) {
    testing::internal::CaptureStderr();
    server_.Push(Json{{"drop", true}});
    ++drops;
    ASSERT_TRUE(base::Eventually([&] { return count("state disconnected") == drops; }, kWait));
    // Past the armed redial, so the dial and the connect happen `down` after the drop.
    ASSERT_TRUE(alarmWithin(*time_, 1250ms));
    time_->Advance(tc.down);
    ASSERT_TRUE(base::Eventually([&] { return count("state connected") == drops + 1; }, kWait));
    sync();
    std::string log = testing::internal::GetCapturedStderr();
    if (!tc.logged) {
      EXPECT_EQ(log.find("back after"), std::string::npos) << log;
      EXPECT_EQ(count("recovered"), reports) << tc.down.count();
      continue;
    }
    EXPECT_NE(log.find(tc.logged), std::string::npos) << log;
    EXPECT_EQ(count("recovered"), ++reports) << tc.down.count();
    std::lock_guard lock(mu_);
    EXPECT_EQ(recovered_, tc.down);
  }
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"state connected", "state disconnected", "state connected",
                                      "state disconnected", "state connected", "recovered",
                                      "state disconnected", "state connected", "recovered"}));
}

TEST_F(ChannelTest, HeartbeatKeepsTheLinkAndDropsASilentOne) {
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  // The first ping is armed right after the state changes.
  ASSERT_TRUE(alarmWithin(*time_, c.PingInterval));
  // Answered pings keep the link, each ping interval past the last pong wait.
  for (int i = 1; i <= 3; ++i) {
    time_->Advance(c.PingInterval);
    ASSERT_TRUE(base::Eventually([&] { return channelState()["pings"].get<int>() == i; }, kWait))
        << i;
    sync();
  }
  EXPECT_EQ(handshakes(), 1u);
  EXPECT_TRUE(c.Connected());

  testing::internal::CaptureStderr();
  server_.Admin("POST", "/_standin/channel", Json{{"answerPings", false}});
  time_->Advance(c.PingInterval);
  ASSERT_TRUE(base::Eventually([&] { return channelState()["pings"].get<int>() == 4; }, kWait));
  // Unanswered, the link lasts exactly the pong wait.
  time_->Advance(c.PongTimeout - 1ms);
  sync();
  EXPECT_TRUE(c.Connected());
  time_->Advance(1ms);
  ASSERT_TRUE(base::Eventually([&] { return count("state disconnected") == 1; }, kWait));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("p2p: device channel ping unanswered for 15 s \u2014 reconnecting"),
            std::string::npos)
      << log;
  ASSERT_NO_FATAL_FAILURE(redialAfter(1s));
  ASSERT_TRUE(base::Eventually([&] { return handshakes() == 2 && c.Connected(); }, kWait));
}

TEST_F(ChannelTest, BrokenMessagesDropTheSocketAndItComesBack) {
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  struct Case {
    const char* name;
    Json push;
  };
  const Case cases[] = {
      {"closed mid-frame", Json{{"midFrameClose", true}}},
      {"over the read limit", Json{{"oversize", (1 << 20) + 1}}},
  };
  size_t expected = 1;
  for (const auto& tc : cases) {
    server_.Push(tc.push);
    ASSERT_TRUE(base::Eventually([&] { return count("state disconnected") == expected; }, kWait))
        << tc.name;
    ASSERT_NO_FATAL_FAILURE(redialAfter(1s)) << tc.name;
    ++expected;
    ASSERT_TRUE(base::Eventually([&] { return handshakes() == expected && c.Connected(); }, kWait))
        << tc.name;
    ASSERT_TRUE(waitOpenSockets(1)) << tc.name;
  }
  // The link works again.
  server_.Push(Json{{"text", R"({"type":"error","error":"after"})"}});
  ASSERT_TRUE(base::Eventually([&] { return count("error after ") == 1; }, kWait));
  EXPECT_EQ(count("state disconnected"), 2u);
}

TEST_F(ChannelTest, AStuckWriteDropsTheSocket) {
  Channel& c = open();
  // Pings would queue behind the stuck write and time out too; only the write is under test.
  c.PingInterval = std::chrono::hours(24 * 365);
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  server_.Admin("POST", "/_standin/channel", Json{{"stall", true}});
  signal::OutgoingFrame f{
      "g", 1, "candidate",
      signal::Payload{1, std::nullopt, std::nullopt, std::string(4000, 'x'), std::nullopt}};
  // Socket buffers take megabytes before a write stays pending. A sender fills them while time
  // moves on in steps of the write time-out: the write pending across a step fails and is
  // stuck, whatever the load.
  std::optional<base::Error> failed;
  std::atomic<bool> done{false};
  std::jthread sender([&] {
    while (!failed) {
      auto st = c.Send(base::Context::Background(), f);
      if (!st) failed = st.error();
    }
    done = true;
  });
  auto until = Clock::now() + 60s;
  while (!done && Clock::now() < until) {
    time_->Advance(kWriteTimeout);
    std::this_thread::sleep_for(5ms);
  }
  sender.join();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Message(), "device channel write: context deadline exceeded");
  server_.Admin("POST", "/_standin/channel", Json{{"stall", false}});
  ASSERT_TRUE(base::Eventually([&] { return count("state disconnected") == 1; }, kWait));
  // Back after the first backoff, which the steps above may have moved time past already.
  ASSERT_TRUE(base::Eventually(
      [&] {
        if (auto wait = time_->NextWithin(1250ms)) time_->Advance(*wait);
        return handshakes() == 2 && c.Connected();
      },
      kWait))
      << handshakes() << " " << ::testing::PrintToString(lines());
}

TEST(ChannelTLS, AnUntrustedCertificateNeverConnects) {
  StandIn server;
  auto time = std::make_shared<ManualTime>();
  auto c =
      Channel::New(controlplane::NewEndpoint(server.Base())->DeviceChannelURL(), "tok-test", time);
  std::atomic<int> revoked{0};
  c->OnRevoked = [&](int) { ++revoked; };
  c->Connect();
  // Each refused TLS handshake is over once the next dial is armed, after the usual backoff.
  for (Duration base : {1s, 2s}) {
    auto wait = alarmWithin(*time, base * 5 / 4);
    ASSERT_TRUE(wait) << base.count();
    EXPECT_FALSE(c->Connected());
    time->Advance(*wait);
  }
  EXPECT_EQ(server.Channel()["handshakes"].size(), 0u);
  EXPECT_EQ(revoked.load(), 0);
}

TEST(ChannelPlain, WorksOverWsToThisMachine) {
  StandIn server(StandIn::Options{true, "127.0.0.1"});
  auto url = controlplane::NewEndpoint(server.Base())->DeviceChannelURL();
  ASSERT_TRUE(url.starts_with("ws://"));
  auto c = Channel::New(url, "tok-test");
  c->Connect();
  ASSERT_TRUE(c->WaitConnected(20s));
  ASSERT_TRUE(c->Send(base::Context::Background(), signal::OutgoingFrame{"g", 1, "offer", {}}));
  ASSERT_TRUE(base::Eventually([&] { return server.Channel()["receivedCount"] == 1; }, kWait));
}

}  // namespace
}  // namespace halvorn::p2p::devicechannel
