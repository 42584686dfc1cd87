#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/eventually_test.h"
#include "p2p/broker/broker.h"
#include "p2p/controlplane/standin_test.h"
#include "paths/testhome_test.h"

namespace halvorn::p2p::broker {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what the broker's threads make true: far more than they need, so only
// a fault runs it out.
constexpr auto kWait = 30s;

using base::Json;
using controlplane::StandIn;

[[maybe_unused]] const bool registered = paths::testing::RegisterTestHome("halvorn-broker");

// The peer the stand-in grants is "dev-peer-0003" with signal id "sig-b". Its one candidate is a
// LAN address that the dial hook sends to a local listener; a stranger's frame for the same grant
// offers another address, which must never be dialled.
class DialTest : public ::testing::Test {
 protected:
  static constexpr const char* kPeer = "dev-peer-0003";
  static constexpr const char* kGrant = "grant-dev-peer-0003";

  void SetUp() override {
    broker_ = Broker::NewBroker();
    std::string base = server_.Base();
    broker_->Identity = [base] {
      identity::Identity id;
      id.APIBase = base;
      id.Bearer = "tok-test";
      id.OrgKind = "organization";
      return std::optional<identity::Identity>(id);
    };
    broker_->HTTP = server_.Trusting();
    broker_->TLS.extraCAFile = server_.CAFile();
    saved_ = dialCandidate;
    int port = ln_->Port();
    dialCandidate = [this, port](
                        const signal::Candidate& c,
                        Clock::duration limit) -> base::Result<std::shared_ptr<net::Conn>> {
      {
        std::lock_guard lk(mu_);
        dialled_.push_back(c.IP);
      }
      if (c.IP != "192.168.77.1") return base::Fail(base::Error("unreachable"));
      auto conn = net::DialTCP(base::Context::Background().WithTimeout(limit), "127.0.0.1", port);
      if (!conn) return base::Fail(conn.error());
      return std::shared_ptr<net::Conn>(*conn);
    };
  }
  void TearDown() override {
    broker_->Close();
    dialCandidate = saved_;
    ln_->Close();
  }

  // The device channel up before a dial: a dial allows the channel only 5 s to open, which a
  // loaded machine may not meet. Serving opens the same channel that dialling then uses.
  void openChannel() {
    broker_->StartServing(kDefaultSSHPort);
    ASSERT_TRUE(base::Eventually([&] { return broker_->ChannelConnected(); }, kWait));
  }
  size_t grantRequests() {
    size_t n = 0;
    for (const auto& r : server_.Requests()) {
      if (r["method"] == "POST" && r["path"] == "/v1/connections") ++n;
    }
    return n;
  }
  std::vector<Json> reports() {
    std::vector<Json> out;
    for (const auto& r : server_.Requests()) {
      if (r["path"].get<std::string>().ends_with("/complete")) {
        out.push_back(Json::parse(r["body"].get<std::string>()));
      }
    }
    return out;
  }
  // Answers the grant as its peer once it was requested, with a stranger's frame first.
  void answerWhenGranted() {
    ASSERT_TRUE(base::Eventually([&] { return grantRequests() >= 1; }, kWait));
    std::string prefix = std::string(R"({"type":"signal","connectionId":")") + kGrant +
                         R"(","seq":1,"kind":"answer","from":")";
    std::string payload = R"(","payload":{"v":1,"candidates":[{"kind":"host","proto":"tcp","ip":")";
    std::string tail = R"(","port":4242,"prio":8257536}]}})";
    server_.Push(Json{{"text", prefix + "sig-evil" + payload + "192.168.77.2" + tail}});
    server_.Push(Json{{"text", prefix + "sig-b" + payload + "192.168.77.1" + tail}});
  }
  std::vector<std::string> dialled() {
    std::lock_guard lk(mu_);
    return dialled_;
  }

  StandIn server_;
  std::unique_ptr<net::Listener> ln_ = *net::Listener::ListenTCP("127.0.0.1", 0);
  std::shared_ptr<Broker> broker_;
  DialCandidateFunc saved_;
  std::mutex mu_;
  std::vector<std::string> dialled_;
};

TEST_F(DialTest, ConcurrentDialsShareOneEstablishmentAndTheCache) {
  openChannel();
  auto ctx = base::Context::Background().WithTimeout(std::chrono::seconds(20));
  std::vector<base::Result<std::shared_ptr<net::Conn>>> got(2, base::Fail(base::Error("unset")));
  {
    std::jthread a([&] { got[0] = broker_->Dial(ctx, kPeer); });
    std::jthread b([&] { got[1] = broker_->Dial(ctx, kPeer); });
    answerWhenGranted();
  }
  for (auto& r : got) {
    ASSERT_TRUE(r) << r.error().Message();
    (*r)->Close();
  }
  EXPECT_EQ(grantRequests(), 1u);
  EXPECT_EQ(broker_->PathOf(kPeer), "lan");
  // The stranger's address was never dialled; the peer's once per stream (race, then cache).
  auto d = dialled();
  EXPECT_EQ(std::count(d.begin(), d.end(), "192.168.77.2"), 0);
  EXPECT_EQ(std::count(d.begin(), d.end(), "192.168.77.1"), 2);
  ASSERT_TRUE(base::Eventually([&] { return reports().size() == 1; }, kWait));
  EXPECT_EQ(reports()[0]["outcome"], "connected");
  EXPECT_EQ(reports()[0]["pathKind"], "direct");

  // A later Dial takes the cached path: no grant, no report.
  auto again = broker_->Dial(ctx, kPeer);
  ASSERT_TRUE(again);
  (*again)->Close();
  EXPECT_EQ(grantRequests(), 1u);
  EXPECT_EQ(reports().size(), 1u);

  // A path reset drops the cache; ClosePeer too.
  broker_->ResetPeerPaths();
  EXPECT_EQ(broker_->PathOf(kPeer), "");
}

TEST_F(DialTest, UnansweredGrantFailsAtSignalingAndAWaiterGivesUpWithItsContext) {
  openChannel();
  // Long enough that a loaded machine still sends the grant request before it ends.
  auto longCtx = base::Context::Background().WithTimeout(std::chrono::seconds(10));
  auto shortCtx = base::Context::Background().WithTimeout(std::chrono::milliseconds(1500));
  std::optional<base::Result<std::shared_ptr<net::Conn>>> first, waiter;
  {
    std::jthread a([&] { first = broker_->Dial(longCtx, kPeer); });
    ASSERT_TRUE(base::Eventually([&] { return grantRequests() >= 1; }, kWait));
    std::jthread b([&] { waiter = broker_->Dial(shortCtx, kPeer); });
  }
  // The budget runs to the caller's deadline, so the failure is the context's.
  ASSERT_FALSE(*first);
  EXPECT_TRUE(first->error().Is(base::ErrDeadlineExceeded)) << first->error().Message();
  ASSERT_FALSE(*waiter);
  EXPECT_TRUE(waiter->error().Is(base::ErrDeadlineExceeded)) << waiter->error().Message();
  EXPECT_EQ(grantRequests(), 1u);  // the waiter never started its own
  ASSERT_TRUE(base::Eventually([&] { return reports().size() == 1; }, kWait));
  EXPECT_EQ(reports()[0]["outcome"], "failed");
  EXPECT_EQ(reports()[0]["failureStage"], "signaling");
}

// A refused channel handshake may come from a portal or a proxy: the device record goes only
// when the control plane itself refuses the token too; otherwise the channel tries again.
TEST_F(DialTest, RefusedHandshakeErasesTheRecordOnlyWhenTheControlPlaneRefusesToo) {
  struct Case {
    const char* token;
    bool erased;
  };
  const std::vector<Case> cases = {{"tok-test", false}, {"tok-gone", true}};
  std::filesystem::create_directories(std::getenv("TANDREL_HALVORN_DATA"));
  for (const auto& c : cases) {
    identity::Record rec;
    rec.PrivateKeyHex = std::string(64, '1');
    rec.DeviceToken = c.token;
    rec.DeviceID = "dev-self-0001";
    rec.Capability = "agent-host";
    rec.APIBase = server_.Base();
    ASSERT_TRUE(identity::Store(rec)) << c.token;
    server_.Admin("POST", "/_standin/channel", Json{{"handshakeStatus", 401}});
    size_t before = server_.Channel()["handshakes"].size();
    auto b = Broker::NewBroker();
    b->HTTP = server_.Trusting();
    b->TLS.extraCAFile = server_.CAFile();
    std::atomic<int> revoked{0};
    b->OnRevoked = [&] { ++revoked; };
    b->StartServing(kDefaultSSHPort);
    if (c.erased) {
      ASSERT_TRUE(base::Eventually([&] { return revoked == 1; }, kWait)) << c.token;
      EXPECT_EQ(identity::Load().Status, identity::kMissing);
      EXPECT_FALSE(b->Serving());
    } else {
      ASSERT_TRUE(base::Eventually(
          [&] { return server_.Channel()["handshakes"].size() >= before + 2; }, kWait));
      EXPECT_EQ(identity::Load().Status, identity::kLoaded);
      EXPECT_TRUE(b->Serving());
      EXPECT_EQ(revoked, 0);
    }
    server_.Admin("POST", "/_standin/channel", Json{{"handshakeStatus", nullptr}});
    b->Close();
    identity::Erase();
  }
}

}  // namespace
}  // namespace halvorn::p2p::broker
