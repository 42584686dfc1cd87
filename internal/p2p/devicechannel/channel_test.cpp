#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "p2p/controlplane/standin.h"
#include "p2p/devicechannel/devicechannel.h"

namespace halvorn::p2p::devicechannel {
namespace {

using base::Json;
using controlplane::StandIn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A channel to the stand-in whose callbacks write one line per event, as the probe prints them.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Admin("POST", "/_standin/channel", Json{{"answerPings", true}}); }
  void TearDown() override { channel_.reset(); }

  Channel& open(std::string token = "tok-test") {
    auto endpoint = controlplane::NewEndpoint(server_.Base());
    channel_ = Channel::New(endpoint->DeviceChannelURL(), std::move(token));
    Channel& c = *channel_;
    c.TLS.extraCAFile = server_.CAFile();
    c.OnSignal = [this](const signal::IncomingFrame& f) {
      note("signal " + f.ConnectionID + " " + std::to_string(f.Seq) + " " + f.Kind + " " + f.From);
    };
    c.OnConnectionOffered = [this](const signal::ConnectionGrant& g) {
      note("offered " + g.ID + " " + g.Peer.DeviceID);
    };
    c.OnError = [this](const std::string& code, const std::string& id) {
      note("error " + code + " " + id);
    };
    c.OnStateChange = [this](bool up) { note(up ? "state connected" : "state disconnected"); };
    c.OnRevoked = [this](int status) { note("revoked " + std::to_string(status)); };
    c.OnKeysChanged = [this] {
      {
        std::lock_guard lock(mu_);
        keysAt_.push_back(Clock::now());
      }
      note("keys-changed");
    };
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
    return eventually([&] { return channelState()["open"].get<size_t>() == n; });
  }
  void handshakeStatus(Json status) {
    server_.Admin("POST", "/_standin/channel", Json{{"handshakeStatus", status}});
  }

  StandIn server_;
  std::unique_ptr<Channel> channel_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<Clock::time_point> keysAt_;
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
  ASSERT_TRUE(eventually([&] { return lines().size() >= want.size(); }));
  EXPECT_EQ(lines(), want);

  signal::OutgoingFrame answer{"g2", 1, "answer",
                               signal::Payload{1, std::vector<signal::Candidate>{}, std::nullopt,
                                               std::nullopt, std::nullopt}};
  auto sent = c.Send(base::Context::Background(), answer);
  ASSERT_TRUE(sent) << sent.error().Message();
  ASSERT_TRUE(eventually([&] { return channelState()["receivedCount"] == 1; }));
  EXPECT_EQ(channelState()["received"][0],
            R"({"connectionId":"g2","seq":1,"kind":"answer","payload":{"v":1,"candidates":[]}})");

  c.Close();
  EXPECT_FALSE(c.Connected());
  ASSERT_TRUE(waitOpenSockets(0));
  ASSERT_TRUE(eventually([&] { return !channelState()["closes"].empty(); }));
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
  handshakeStatus(nullptr);
  ASSERT_TRUE(c.WaitConnected(20s));
  f.Payload.Note = std::string(5000, 'x');
  EXPECT_TRUE(c.Send(base::Context::Background(), f).error().Is(signal::ErrFrameTooLarge));
}

TEST_F(ChannelTest, KeysChangedEventsWithinTheWindowGiveOneCall) {
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  auto first = Clock::now();
  // One request for all three, so a slow admin round trip cannot spread them past the window.
  server_.Push(Json{{"text", R"({"type":"keys-changed"})"}, {"repeat", 3}});
  ASSERT_TRUE(eventually([&] { return count("keys-changed") == 1; }));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(count("keys-changed"), 1u);
  {
    std::lock_guard lock(mu_);
    EXPECT_GE(keysAt_[0] - first, 1900ms);
  }
  // The window closed: the next event opens a new one.
  server_.Push(Json{{"text", R"({"type":"keys-changed"})"}});
  ASSERT_TRUE(eventually([&] { return count("keys-changed") == 2; }));
}

TEST_F(ChannelTest, ARevokedHandshakeIsReportedOnceAndNotRetried) {
  handshakeStatus(403);
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(eventually([&] { return count("revoked 403") == 1; }));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(handshakes(), 1u);
  EXPECT_EQ(count("revoked 403"), 1u);
  EXPECT_FALSE(c.Connected());
  // An unknown token is refused by the control plane itself.
  handshakeStatus(nullptr);
  Channel& other = open("no-such-token");
  other.Connect();
  ASSERT_TRUE(eventually([&] { return count("revoked 401") == 1; }));
}

TEST_F(ChannelTest, RefusedHandshakesBackOffAndGrow) {
  handshakeStatus(500);
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(eventually([&] { return handshakes() >= 4; }, 30s));
  Json hs = channelState()["handshakes"];
  // Waits of about 1, 2 and 4 s, each within the 25 % jitter (and a little for the dial).
  const double low[] = {0.75, 1.5, 3.0};
  const double high[] = {1.25 + 0.5, 2.5 + 0.5, 5.0 + 0.5};
  for (int i = 0; i < 3; ++i) {
    double gap = hs[i + 1]["t"].get<double>() - hs[i]["t"].get<double>();
    EXPECT_GE(gap, low[i]) << i;
    EXPECT_LE(gap, high[i]) << i;
  }
  EXPECT_EQ(count("state connected"), 0u);
}

TEST_F(ChannelTest, RecycleAndReconnectNow) {
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  // A young socket stays unless forced.
  c.Recycle(false);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(handshakes(), 1u);
  // Connected: nothing to do.
  c.ReconnectNow();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handshakes(), 1u);

  testing::internal::CaptureStderr();
  auto before = Clock::now();
  c.Recycle(true);
  ASSERT_TRUE(eventually([&] { return handshakes() == 2; }));
  auto waited = Clock::now() - before;
  ASSERT_TRUE(c.WaitConnected(20s));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_LT(waited, 1500ms);
  EXPECT_NE(log.find("p2p: device channel recycled"), std::string::npos) << log;
  // The outage was short: neither logged nor reported.
  EXPECT_EQ(log.find("back after"), std::string::npos) << log;
  EXPECT_EQ(count("recovered"), 0u);

  // Waiting out a grown backoff, ReconnectNow dials at once and the old timer lapses.
  handshakeStatus(500);
  server_.Push(Json{{"drop", true}});
  ASSERT_TRUE(eventually([&] { return handshakes() >= 5; }, 30s));  // waits of ~1, 2, 4 s
  handshakeStatus(nullptr);
  size_t seen = handshakes();
  before = Clock::now();
  c.ReconnectNow();
  ASSERT_TRUE(c.WaitConnected(5s));
  EXPECT_LT(Clock::now() - before, 2s);
  std::this_thread::sleep_for(9s);  // past the ~8 s backoff that was pending
  EXPECT_EQ(handshakes(), seen + 1);
  EXPECT_TRUE(c.Connected());
}

TEST_F(ChannelTest, AnOutageOverTheThresholdIsReported) {
  Channel& c = open();
  c.OutageThreshold = 500ms;
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  testing::internal::CaptureStderr();
  server_.Push(Json{{"drop", true}});
  ASSERT_TRUE(eventually([&] { return count("recovered") == 1; }));
  std::string log = testing::internal::GetCapturedStderr();
  {
    std::lock_guard lock(mu_);
    EXPECT_GE(recovered_, 500ms);
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("p2p: device channel back after [0-9]+ s down\n")))
      << log;
  EXPECT_EQ(lines(), (std::vector<std::string>{"state connected", "state disconnected",
                                               "state connected", "recovered"}));
}

TEST_F(ChannelTest, HeartbeatKeepsTheLinkAndDropsASilentOne) {
  Channel& c = open();
  c.PingInterval = 1500ms;
  c.PongTimeout = 1000ms;
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  ASSERT_TRUE(eventually([&] { return channelState()["pings"].get<int>() >= 2; }));
  EXPECT_EQ(handshakes(), 1u);
  EXPECT_TRUE(c.Connected());

  testing::internal::CaptureStderr();
  server_.Admin("POST", "/_standin/channel", Json{{"answerPings", false}});
  ASSERT_TRUE(eventually([&] { return count("state disconnected") == 1; }));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("p2p: device channel ping unanswered for 1 s \u2014 reconnecting"),
            std::string::npos)
      << log;
  ASSERT_TRUE(eventually([&] { return handshakes() == 2; }));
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
    ++expected;
    ASSERT_TRUE(eventually([&] { return handshakes() == expected && c.Connected(); }, 30s))
        << tc.name;
    ASSERT_TRUE(waitOpenSockets(1)) << tc.name;
  }
  // The link works again.
  server_.Push(Json{{"text", R"({"type":"error","error":"after"})"}});
  ASSERT_TRUE(eventually([&] { return count("error after ") == 1; }));
  EXPECT_EQ(count("state disconnected"), 2u);
}

TEST_F(ChannelTest, AStuckWriteDropsTheSocket) {
  Channel& c = open();
  c.Connect();
  ASSERT_TRUE(c.WaitConnected(20s));
  server_.Admin("POST", "/_standin/channel", Json{{"stall", true}});
  signal::OutgoingFrame f{
      "g", 1, "candidate",
      signal::Payload{1, std::nullopt, std::nullopt, std::string(4000, 'x'), std::nullopt}};
  // Socket buffers take megabytes before a write blocks. Under load, the stand-in's last reads
  // before it stalls can let a write finish right at its deadline: that send fails, but nothing
  // was stuck and the socket rightly stays. Sending goes on until a write is stuck for good.
  std::optional<base::Error> failed;
  int timeouts = 0;
  for (int i = 0; i < 20000 && timeouts < 5 && count("state disconnected") == 0; ++i) {
    auto st = c.Send(base::Context::Background().WithTimeout(1s), f);
    if (st) continue;
    if (!st.error().Is(base::ErrDeadlineExceeded)) {
      EXPECT_TRUE(st.error().Is(ErrNotConnected)) << st.error().Message();
      break;
    }
    failed = st.error();
    ++timeouts;
    eventually([&] { return count("state disconnected") > 0; }, 3s);
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Message(), "device channel write: context deadline exceeded");
  server_.Admin("POST", "/_standin/channel", Json{{"stall", false}});
  ASSERT_TRUE(eventually([&] { return count("state disconnected") == 1; }));
  ASSERT_TRUE(eventually([&] { return handshakes() == 2 && c.Connected(); }, 30s))
      << handshakes() << " " << ::testing::PrintToString(lines());
}

TEST(ChannelTLS, AnUntrustedCertificateNeverConnects) {
  StandIn server;
  auto c = Channel::New(controlplane::NewEndpoint(server.Base())->DeviceChannelURL(), "tok-test");
  std::atomic<int> revoked{0};
  c->OnRevoked = [&](int) { ++revoked; };
  c->Connect();
  EXPECT_FALSE(c->WaitConnected(2500ms));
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
  ASSERT_TRUE(eventually([&] { return server.Channel()["receivedCount"] == 1; }));
}

}  // namespace
}  // namespace halvorn::p2p::devicechannel
