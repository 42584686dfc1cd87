#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "p2p/controlplane/controlplane.h"
#include "p2p/controlplane/standin_test.h"

namespace halvorn::p2p::controlplane {
namespace {

using base::Context;
using base::Json;

// Records each request and answers with a fixed reply.
class Recorder final : public HttpClient {
 public:
  base::Result<HttpResponse> Do(const Context&, const HttpRequest& req) override {
    std::lock_guard lock(mu);
    seen.push_back(req);
    if (failWith) return base::Fail(*failWith);
    return reply;
  }
  std::mutex mu;
  std::vector<HttpRequest> seen;
  HttpResponse reply{200, "{}", false};
  std::optional<base::Error> failWith;
};

std::string header(const HttpRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.Headers) {
    if (k == name) return v;
  }
  return "<none>";
}

TEST(Client, BuildsEveryRequest) {
  auto rec = std::make_shared<Recorder>();
  auto c = Client::New(*NewEndpoint("https://cp.example"), rec);
  auto ctx = Context::Background();
  struct Case {
    std::function<void()> call;
    const char* method;
    const char* url;
    const char* body;  // nullptr: none
    const char* auth;
  };
  ConnectionReport report = Connected("relay", 120);
  const Case cases[] = {
      {[&] { (void)c.EnrollBegin(ctx, "CODE", "ab12", std::nullopt, std::nullopt); }, "POST",
       "https://cp.example/api/v1/devices/enroll", R"({"code":"CODE","devicePubkey":"ab12"})",
       "<none>"},
      {[&] { (void)c.EnrollBegin(ctx, "CODE", "ab12", "pc", "agent-host"); }, "POST",
       "https://cp.example/api/v1/devices/enroll",
       R"({"code":"CODE","devicePubkey":"ab12","deviceName":"pc","capability":"agent-host"})",
       "<none>"},
      {[&] { (void)c.EnrollComplete(ctx, "ch1", "c2ln"); }, "POST",
       "https://cp.example/api/v1/devices/enroll", R"({"challengeId":"ch1","signature":"c2ln"})",
       "<none>"},
      {[&] { (void)c.ListDevices(ctx, "tok"); }, "GET", "https://cp.example/api/v1/devices",
       nullptr, "Bearer tok"},
      {[&] { (void)c.RequestConnection(ctx, "tok", "dev2"); }, "POST",
       "https://cp.example/api/v1/connections", R"({"deviceId":"dev2"})", "Bearer tok"},
      {[&] { (void)c.SetServerMode(ctx, "tok", true); }, "POST",
       "https://cp.example/api/v1/devices/server-mode", R"({"enabled":true})", "Bearer tok"},
      {[&] { (void)c.TurnCredentials(ctx, "tok", "g/../x"); }, "POST",
       "https://cp.example/api/v1/connections/g%2F..%2Fx/turn-credentials", "{}", "Bearer tok"},
      {[&] { (void)c.Complete(ctx, "tok", "..", report); }, "POST",
       "https://cp.example/api/v1/connections/%2E%2E/complete",
       R"({"outcome":"connected","pathKind":"relay","timeToConnectedMs":120})", "Bearer tok"},
      {[&] { (void)c.ListSSHKeys(ctx, "tok"); }, "GET",
       "https://cp.example/api/v1/devices/ssh-keys", nullptr, "Bearer tok"},
      {[&] { (void)c.UploadSSHKey(ctx, "tok", "ssh-ed25519 AAAA c", "ubuntu"); }, "POST",
       "https://cp.example/api/v1/devices/ssh-key",
       R"({"sshPublicKey":"ssh-ed25519 AAAA c","sshUsername":"ubuntu"})", "Bearer tok"},
  };
  for (const auto& tc : cases) {
    rec->seen.clear();
    tc.call();
    ASSERT_EQ(rec->seen.size(), 1u) << tc.url;
    const HttpRequest& r = rec->seen[0];
    EXPECT_EQ(r.Method, tc.method) << tc.url;
    EXPECT_EQ(r.URL, tc.url);
    EXPECT_EQ(header(r, "Accept"), "application/json") << tc.url;
    EXPECT_EQ(header(r, "Authorization"), tc.auth) << tc.url;
    EXPECT_EQ(header(r, "Content-Type"), tc.body ? "application/json" : "<none>") << tc.url;
    EXPECT_EQ(r.Body.has_value(), tc.body != nullptr) << tc.url;
    if (tc.body && r.Body) {
      EXPECT_EQ(*r.Body, tc.body);
    }
    EXPECT_EQ(r.MaxReplyBytes, 4u * 1024 * 1024);
  }
}

TEST(Client, MapsFailures) {
  auto rec = std::make_shared<Recorder>();
  auto c = Client::New(*NewEndpoint("https://cp.example"), rec);
  auto ctx = Context::Background();

  rec->failWith = base::ErrCanceled;
  auto down = c.ListDevices(ctx, "tok");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Message(), "control.tandrel.example: context canceled");
  EXPECT_TRUE(down.error().Is(base::ErrCanceled));
  rec->failWith.reset();

  rec->reply = {503, R"({"turn":{"urls":[]}})", false};
  auto turn = c.TurnCredentials(ctx, "tok", "g1");
  ASSERT_FALSE(turn);
  EXPECT_TRUE(turn.error().Is(ErrTurnUnavailable));
  EXPECT_EQ(turn.error().Message(), "control.tandrel.example: TURN unavailable");
  // 503 is only special for relay credentials.
  auto list = c.ListDevices(ctx, "tok");
  ASSERT_FALSE(list);
  EXPECT_EQ(AsHTTPError(list.error())->Status, 503);

  // A cut body is never a good reply, whatever it holds so far.
  rec->reply = {200, R"({"devices":[]})", true};
  auto cut = c.ListDevices(ctx, "tok");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(ErrUnexpectedResponse));
  rec->reply = {200, R"({"ok":true,"server":true})", false};
  EXPECT_EQ(c.SetServerMode(ctx, "tok", true), base::Result<bool>(true));
  rec->reply = {200, "[]", false};
  auto upload = c.UploadSSHKey(ctx, "tok", "k", "u");
  ASSERT_FALSE(upload);
  EXPECT_TRUE(upload.error().Is(ErrUnexpectedResponse));
}

// Over real HTTPS: the stand-in logs every request it gets.
class AgainstStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new StandIn(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    for (const char* route : {"GET /v1/devices", "GET /v1/devices/ssh-keys"}) {
      server_->Reply(route, Json{{"clear", true}});
    }
  }
  Client client() const { return Client::New(*NewEndpoint(server_->Base()), server_->Trusting()); }
  size_t requestCount() const { return server_->Requests().size(); }
  static StandIn* server_;
};
StandIn* AgainstStandIn::server_ = nullptr;

TEST_F(AgainstStandIn, EveryRouteWithItsHeadersAndBody) {
  auto c = client();
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
  size_t before = requestCount();

  auto devices = c.ListDevices(ctx, "tok-test");
  ASSERT_TRUE(devices) << devices.error().Message();
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].DisplayName(), "this pc");
  EXPECT_EQ((*devices)[1].DisplayName(), "dev-mac-");
  auto keys = c.ListSSHKeys(ctx, "tok-test");
  ASSERT_TRUE(keys);
  EXPECT_EQ((*keys)[0].AuthorizedKeysComment(), "tandrel-account:machine:key-1");
  EXPECT_TRUE(c.UploadSSHKey(ctx, "tok-test", "ssh-ed25519 AAAA me", "ubuntu"));
  EXPECT_EQ(c.SetServerMode(ctx, "tok-test", true), base::Result<bool>(true));
  auto grant = c.RequestConnection(ctx, "tok-test", "dev-mac-0002");
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->Peer.SignalID, "sig-b");
  auto turn = c.TurnCredentials(ctx, "tok-test", "a/../b");
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->TTLSeconds, 600);
  EXPECT_EQ(c.Complete(ctx, "tok-test", grant->ID, Failed("ice")), base::Result<bool>(true));

  Json log = server_->Requests();
  ASSERT_EQ(log.size(), before + 7);
  struct Want {
    const char* method;
    const char* path;
    const char* body;
  };
  const Want want[] = {
      {"GET", "/v1/devices", ""},
      {"GET", "/v1/devices/ssh-keys", ""},
      {"POST", "/v1/devices/ssh-key",
       R"({"sshPublicKey":"ssh-ed25519 AAAA me","sshUsername":"ubuntu"})"},
      {"POST", "/v1/devices/server-mode", R"({"enabled":true})"},
      {"POST", "/v1/connections", R"({"deviceId":"dev-mac-0002"})"},
      {"POST", "/v1/connections/a%2F..%2Fb/turn-credentials", "{}"},
      {"POST", "/v1/connections/grant-dev-mac-0002/complete",
       R"({"outcome":"failed","failureStage":"ice"})"},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    const Json& r = log[before + i];
    EXPECT_EQ(r["method"], want[i].method);
    EXPECT_EQ(r["path"], want[i].path);
    EXPECT_EQ(r["body"], want[i].body) << want[i].path;
    EXPECT_EQ(r["headers"]["authorization"], "Bearer tok-test") << want[i].path;
    EXPECT_EQ(r["headers"]["accept"], "application/json") << want[i].path;
    EXPECT_EQ(r["headers"].contains("content-type"), want[i].method == std::string("POST"))
        << want[i].path;
  }
}

TEST_F(AgainstStandIn, HTTPErrorsAndBadReplies) {
  auto c = client();
  struct Case {
    Json script;
    const char* want;
  };
  const Case cases[] = {
      {Json{{"status", 401}, {"body", R"({"error":"device_revoked"})"}},
       "control.tandrel.example: HTTP 401 (device_revoked)"},
      {Json{{"status", 502},
            {"body", "<html><h1>Bad Gateway</h1></html>"},
            {"contentType", "text/html"}},
       "control.tandrel.example: HTTP 502"},
      {Json{{"status", 200},
            {"body", "<!doctype html><p>sign in</p>"},
            {"contentType", "text/html"}},
       "control.tandrel.example: unexpected response"},
      {Json{{"status", 200}, {"body", R"({"devices":[{"id":5}]})"}},
       "control.tandrel.example: unexpected response"},
      {Json{{"status", 200}, {"body", ""}}, "control.tandrel.example: unexpected response"},
      // Valid JSON past the 4 MiB cap is cut and so never read.
      {Json{{"status", 200}, {"size", 5 * 1024 * 1024}},
       "control.tandrel.example: unexpected response"},
      {Json{{"status", 500}, {"size", 5 * 1024 * 1024}}, "control.tandrel.example: HTTP 500"},
      // Redirects are answers, never followed (the bearer stays here).
      {Json{{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:1/v1/devices"}}}},
       "control.tandrel.example: HTTP 302"},
  };
  for (const auto& tc : cases) {
    server_->Reply("GET /v1/devices", tc.script);
    size_t before = requestCount();
    auto r = c.ListDevices(Context::Background().WithTimeout(std::chrono::seconds(30)), "tok-test");
    ASSERT_FALSE(r) << tc.script.dump();
    EXPECT_EQ(r.error().Message(), tc.want) << tc.script.dump();
    EXPECT_EQ(requestCount(), before + 1) << tc.script.dump();
  }
}

TEST_F(AgainstStandIn, RefusesUntrustedAndMisnamedCertificates) {
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(20));
  size_t before = requestCount();
  // The system roots alone do not know the stand-in's throw-away certificate.
  auto untrusted = Client::New(*NewEndpoint(server_->Base()), NewHttpClient());
  auto r = untrusted.ListDevices(ctx, "tok-test");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("control.tandrel.example: ")) << r.error().Message();
  EXPECT_FALSE(AsHTTPError(r.error()));

  StandIn misnamed(StandIn::Options{false, "other.example"});
  auto wrongName = Client::New(*NewEndpoint(misnamed.Base()), misnamed.Trusting());
  EXPECT_FALSE(wrongName.ListDevices(ctx, "tok-test"));
  EXPECT_EQ(requestCount(), before);
}

TEST_F(AgainstStandIn, OneClientServesManyThreads) {
  auto c = client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto ctx = Context::Background().WithTimeout(std::chrono::seconds(30));
        if (auto d = c.ListDevices(ctx, "tok-test"); d && d->size() == 2) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 18);
}

TEST_F(AgainstStandIn, CancelAndTransportFailures) {
  auto cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  auto r = client().ListDevices(cancelled, "tok-test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "control.tandrel.example: context canceled");

  // Nothing listens on port 1 of this machine.
  auto closed = Client::New(*NewEndpoint("http://127.0.0.1:1"));
  auto refused = closed.ListDevices(Context::Background(), "tok");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("control.tandrel.example: "));
}

}  // namespace
}  // namespace halvorn::p2p::controlplane
