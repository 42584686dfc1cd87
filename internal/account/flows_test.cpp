// The account against the stand-in control plane (tests/fixtures/p2p/control_plane.py), over
// plain HTTP and WebSocket on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "account/account.h"
#include "base/eventually_test.h"
#include "base/fspath.h"
#include "base/strings.h"
#include "base/wholefile.h"
#include "p2p/controlplane/standin_test.h"
#include "paths/paths.h"
#include "paths/testhome_test.h"
#include "settings/settings.h"

namespace halvorn::account {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what the account's threads and the stand-in make true: far more than
// they need, so only a fault runs it out.
constexpr auto kWait = 20s;

namespace fs = std::filesystem;
namespace identity = p2p::identity;
using base::Json;
using p2p::controlplane::StandIn;

constexpr const char* kSelf = "5D4C3B2A-1F0E-4D9C-8B7A-6F5E4D3C2B1A";
constexpr const char* kMac = "0F8A1C2E-3B4D-4E5F-8A6B-7C8D9E0F1A2B";
constexpr const char* kPhone = "1E2D3C4B-5A69-4788-9A1B-2C3D4E5F6A7B";
constexpr const char* kHost = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D";
constexpr const char* kOwnKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOwnKeyOfThisMachine old@name";
constexpr const char* kOwnLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOwnKeyOfThisMachine tandrel-agent-host";

std::string logText() {
  auto text = base::ReadWholeFile(paths::LogFile());
  return text ? *text : "";
}

// What the account asked the SSH server's key file to hold.
class KeyFile {
 public:
  base::Status Set(std::string_view prefix, const std::vector<std::string>& lines) {
    std::lock_guard lk(mu_);
    calls_.push_back({std::string(prefix), lines});
    return fail_ ? base::Fail(base::Error(*fail_)) : base::Status{};
  }
  void FailWith(std::string text) {
    std::lock_guard lk(mu_);
    fail_ = std::move(text);
  }
  size_t Calls() {
    std::lock_guard lk(mu_);
    return calls_.size();
  }
  std::pair<std::string, std::vector<std::string>> Last() {
    std::lock_guard lk(mu_);
    return calls_.empty() ? std::pair<std::string, std::vector<std::string>>{} : calls_.back();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls_;
  std::optional<std::string> fail_;
};

class AccountFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    identity::Erase();
    (void)settings::Remove(settings::kP2PPublished);
    fs::remove(base::FsPath(PendingStateFile()));
  }
  void TearDown() override {
    if (account_) account_->Close();
    identity::Erase();
  }

  Config config() {
    Config cfg;
    cfg.MachineName = [] { return std::string("test-pc"); };
    cfg.UserName = "ubuntu";
    cfg.ClientPublicKey = [] { return base::Result<std::string>(kOwnKey); };
    cfg.SetManagedKeys = [this](std::string_view prefix, const std::vector<std::string>& lines) {
      return keys_.Set(prefix, lines);
    };
    return cfg;
  }
  Account& make(std::optional<Config> cfg = std::nullopt) {
    account_ = Account::New(cfg ? *cfg : config());
    return *account_;
  }

  void storeRecord(const std::string& token, const std::string& deviceID = kSelf,
                   const std::string& capability = "agent-host",
                   std::optional<std::string> apiBase = std::nullopt) {
    identity::Record r;
    r.PrivateKeyHex = std::string(64, 'a');
    r.DeviceToken = token;
    r.DeviceID = deviceID;
    r.Capability = capability;
    r.APIBase = apiBase ? *apiBase : server_.Base();
    ASSERT_TRUE(paths::MakeDirs(paths::DataDir()));
    ASSERT_TRUE(identity::Store(r));
  }

  // The REST requests the stand-in saw for "METHOD /route".
  std::vector<Json> requests(const std::string& method, const std::string& route) {
    std::vector<Json> out;
    for (const auto& r : server_.Requests()) {
      std::string path = r["path"].get<std::string>();
      if (r["method"] == method && (path == route || path == "/api" + route)) out.push_back(r);
    }
    return out;
  }
  void reply(const std::string& route, int status, const Json& body) {
    server_.Reply(route, Json{{"status", status}, {"body", base::WriteJSON(body)}});
  }
  void replyKeys(const Json& keys) { reply("GET /v1/devices/ssh-keys", 200, Json{{"keys", keys}}); }

  std::string enrollLink(const std::string& head, const std::string& code,
                         const std::string& state) {
    std::string link = head + "?code=" + code + "&api=" + base::PercentEncode(server_.Base());
    if (!state.empty()) link += "&state=" + state;
    return link;
  }

  StandIn server_{StandIn::Options{.plain = true}};
  KeyFile keys_;
  std::shared_ptr<Account> account_;
};

TEST_F(AccountFlows, AHandoffLinkSignsInOnceWithItsState) {
  Account& a = make();
  auto url = a.BeginSignIn();
  ASSERT_TRUE(url) << url.error().Message();
  std::string state = *identity::QueryValue(*url, "state");
  struct stat st {};
  ASSERT_EQ(::stat(PendingStateFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string link = enrollLink("tandrel-agent-host://enroll", "HANDOFF-CODE-0001", state);
  auto done = a.CompleteHandoff(link);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_FALSE(fs::exists(base::FsPath(PendingStateFile())));
  auto s = a.Status();
  EXPECT_TRUE(s.SignedIn);
  EXPECT_TRUE(s.DeviceID.starts_with("dev-0")) << s.DeviceID;
  EXPECT_EQ(s.DeviceName, "test-pc");
  EXPECT_EQ(s.Capability, "agent-host");
  EXPECT_EQ(s.LastError, "");
  EXPECT_FALSE(s.Enrolling);
  EXPECT_TRUE(
      base::Eventually([&] { return a.Status().Serving && a.Status().ChannelConnected; }, kWait));
  // The machine's name goes with the enrolment; no capability is asked for.
  auto begin =
      base::ParseJSON(requests("POST", "/v1/devices/enroll")[0]["body"].get<std::string>());
  EXPECT_EQ(begin["deviceName"], "test-pc");
  EXPECT_FALSE(begin.contains("capability"));

  // The state was good for one redemption.
  auto again = a.CompleteHandoff(link);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrIgnoredLink));
  EXPECT_EQ(requests("POST", "/v1/devices/enroll").size(), 2u);  // begin and complete, once
  EXPECT_EQ(a.Status().LastError, "");
  EXPECT_NE(logText().find("p2p: ignored an enroll link we didn't start"), std::string::npos);
}

// A pasted link without state is redeemed; one whose state is not pending is not.
TEST_F(AccountFlows, PastedLinksAreRedeemedOrIgnoredByTheirState) {
  Account& a = make();
  ASSERT_TRUE(a.BeginSignIn());
  auto ignored = a.CompleteManual(
      enrollLink("https://tandrel.example/app/enroll", "PASTED-CODE-0001", "NOT-OURS"));
  ASSERT_FALSE(ignored);
  EXPECT_TRUE(ignored.error().Is(ErrIgnoredLink));
  EXPECT_TRUE(requests("POST", "/v1/devices/enroll").empty());
  EXPECT_TRUE(fs::exists(base::FsPath(PendingStateFile())));

  auto done =
      a.CompleteManual(enrollLink("https://tandrel.example/app/enroll", "PASTED-CODE-0002", ""));
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_TRUE(a.Status().SignedIn);
  // Any redemption uses up the pending state.
  EXPECT_FALSE(fs::exists(base::FsPath(PendingStateFile())));
}

// A failed enrolment shows why; the record and serving of before stay, and a base that is no
// known control plane is never contacted.
TEST_F(AccountFlows, AFailedSignInKeepsTheEarlierEnrolment) {
  struct Case {
    std::string text;
    std::string lastError;
  };
  const std::vector<Case> cases = {
      {enrollLink("https://tandrel.example/app/enroll", "expired-code-0000000", ""),
       "Sign-in failed: control.tandrel.example: HTTP 410 (code_expired)"},
      {"https://tandrel.example/app/enroll?code=ATTACKER-CODE-01&api=https%3A%2F%2Fevil.example",
       "Sign-in failed: refused control-plane base \"https://evil.example/api\": not a known "
       "control plane"},
  };
  storeRecord("tok-test");
  Account& a = make();
  a.Start();
  ASSERT_TRUE(base::Eventually([&] { return a.Status().Serving; }, kWait));
  auto before = identity::Load().Record;
  for (const auto& c : cases) {
    size_t enrolls = requests("POST", "/v1/devices/enroll").size();
    auto done = a.CompleteManual(c.text);
    ASSERT_FALSE(done) << c.text;
    auto s = a.Status();
    EXPECT_EQ(s.LastError, c.lastError);
    EXPECT_FALSE(s.Enrolling);
    EXPECT_TRUE(s.SignedIn);
    EXPECT_EQ(identity::Load().Record, before);
    EXPECT_TRUE(s.Serving) << "serving again after " << c.text;
    if (c.text.find("evil") != std::string::npos) {
      EXPECT_EQ(requests("POST", "/v1/devices/enroll").size(), enrolls);
    }
  }
  EXPECT_NE(logText().find("p2p: still enrolled as before: serving again"), std::string::npos);
}

TEST_F(AccountFlows, KeySyncPublishesOnceAndInstallsTheAccountsKeys) {
  storeRecord("tok-test");
  replyKeys(Json::array({
      {{"id", kMac}, {"name", "mac"}, {"sshPublicKey", "ssh-ed25519 AAAAmac mac@home"}},
      {{"id", kHost}, {"sshPublicKey", "ssh-ed25519 AAAAhost x"}, {"capability", "agent-host"}},
      {{"id", "mac-0002"}, {"sshPublicKey", "ssh-ed25519 AAAAbadid"}},
      {{"id", std::string(kMac) + "\nssh-ed25519 AAAAinjected"},
       {"sshPublicKey", "ssh-ed25519 AAAAy"}},
  }));
  Account& a = make();
  a.Start();
  ASSERT_TRUE(base::Eventually([&] { return keys_.Calls() == 1; }, kWait));
  const std::vector<std::string> want = {
      std::string("ssh-ed25519 AAAAmac tandrel-account:") + kMac,
      std::string("ssh-ed25519 AAAAhost tandrel-account:machine:") + kHost};
  EXPECT_EQ(keys_.Last().first, "tandrel-account:");
  EXPECT_EQ(keys_.Last().second, want);
  auto uploads = requests("POST", "/v1/devices/ssh-key");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(base::ParseJSON(uploads[0]["body"].get<std::string>()),
            (Json{{"sshPublicKey", kOwnLine}, {"sshUsername", "ubuntu"}}));
  std::string marker = std::string(kSelf) + " ubuntu " + kOwnLine;
  EXPECT_EQ(settings::String(settings::kP2PPublished), marker);
  EXPECT_NE(logText().find("p2p: skipped an account key: its device id \"mac-0002\""),
            std::string::npos);

  // With the marker in place nothing is uploaded again, but the list is still installed.
  size_t lists = requests("GET", "/v1/devices/ssh-keys").size();
  a.SyncKeys();
  EXPECT_EQ(requests("POST", "/v1/devices/ssh-key").size(), 1u);
  EXPECT_EQ(requests("GET", "/v1/devices/ssh-keys").size(), lists + 1);
  EXPECT_EQ(keys_.Calls(), 2u);

  // Another login name makes another marker.
  Config other = config();
  other.UserName = "root";
  a.Close();
  Account& b = make(other);
  b.SyncKeys();
  EXPECT_EQ(requests("POST", "/v1/devices/ssh-key").size(), 2u);
  EXPECT_EQ(settings::String(settings::kP2PPublished), std::string(kSelf) + " root " + kOwnLine);
}

// The key-sync task, the keys-changed event and a caller may all sync at once: they take turns.
TEST_F(AccountFlows, SyncsNeverOverlap) {
  storeRecord("tok-test");
  std::mutex mu;
  int inside = 0, most = 0, calls = 0;
  Config cfg = config();
  cfg.ClientPublicKey = [&]() -> base::Result<std::string> {
    {
      std::lock_guard lk(mu);
      most = std::max(most, ++inside);
      ++calls;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lk(mu);
    --inside;
    return std::string(kOwnKey);
  };
  Account& a = make(cfg);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { a.SyncKeys(); });
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(most, 1);
}

TEST_F(AccountFlows, AFailedUploadOrInstallIsLoggedAndTriedAgain) {
  storeRecord("tok-test");
  replyKeys(Json::array({{{"id", kMac}, {"sshPublicKey", "ssh-ed25519 AAAAmac"}}}));
  reply("POST /v1/devices/ssh-key", 500, Json{{"error", "boom"}});
  keys_.FailWith("write authorized_keys: no space left on device");
  Account& a = make();
  a.SyncKeys();
  EXPECT_EQ(settings::String(settings::kP2PPublished), "");
  EXPECT_EQ(keys_.Calls(), 1u);
  std::string log = logText();
  EXPECT_NE(log.find("p2p: publishing the login failed: control.tandrel.example: HTTP 500 (boom)"),
            std::string::npos);
  EXPECT_NE(log.find("p2p: installing the account's keys failed: write authorized_keys: no space "
                     "left on device"),
            std::string::npos);
  server_.Reply("POST /v1/devices/ssh-key", Json{{"clear", true}});
  a.SyncKeys();
  EXPECT_EQ(requests("POST", "/v1/devices/ssh-key").size(), 2u);
  EXPECT_NE(settings::String(settings::kP2PPublished), "");
}

// Key lists of the wrong shape or size install nothing and leave every file outside the data
// folder as it was.
TEST_F(AccountFlows, BadKeyListsInstallNothing) {
  Json huge = Json::array();
  for (size_t i = 0; i <= kMaxAccountKeys; ++i) {
    huge.push_back({{"id", kMac}, {"sshPublicKey", "ssh-ed25519 AAAA" + std::to_string(i)}});
  }
  struct Case {
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {200, R"({"keys": "ssh-ed25519 AAAA"})"},
      {200, R"({"keys": [{"id": 5, "sshPublicKey": "ssh-ed25519 AAAA"}]})"},
      {200, R"({"keys": [{"id": "x", "sshPublicKey": ["ssh-ed25519", "AAAA"]}]})"},
      {200, R"({})"},
      {200, "<html>"},
      {500, R"({"error": "down"})"},
      {200, base::WriteJSON(Json{{"keys", huge}})},
  };
  storeRecord("tok-test");
  std::string root = paths::Dir(paths::DataDir());
  auto outside = [&] {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.path().string().starts_with(paths::DataDir())) files.insert(e.path().string());
    }
    return files;
  };
  auto before = outside();
  Account& a = make();
  for (const auto& c : cases) {
    server_.Reply("GET /v1/devices/ssh-keys", Json{{"status", c.status}, {"body", c.body}});
    a.SyncKeys();
    EXPECT_EQ(keys_.Calls(), 0u) << c.body.substr(0, 80);
  }
  EXPECT_NE(logText().find("p2p: the account lists 1025 keys, more than 1024"), std::string::npos);
  EXPECT_EQ(outside(), before);
}

TEST_F(AccountFlows, WithoutTheCapabilityKeySyncStopsWithItsError) {
  storeRecord("tok-test", kSelf, "viewer");
  Account& a = make();
  a.SyncKeys();
  EXPECT_EQ(a.Status().LastError, kNoCapabilityError);
  EXPECT_TRUE(requests("POST", "/v1/devices/ssh-key").empty());
  EXPECT_EQ(keys_.Calls(), 0u);
}

TEST_F(AccountFlows, TheServerListKeepsOnlyAttachableDevices) {
  storeRecord("tok-test");
  reply("GET /v1/devices", 200,
        Json{{"devices", Json::array({
                             {{"id", kSelf}, {"online", true}, {"self", true}},
                             {{"id", kPhone}, {"online", true}, {"revoked", true}},
                             {{"id", kPhone}, {"name", "offline"}, {"online", false}},
                             {{"id", kHost}, {"online", true}, {"capability", "agent-host"}},
                             {{"id", "bad\nid"}, {"online", true}},
                             {{"id", kMac}, {"online", true}, {"name", ""}},
                             {{"id", kPhone},
                              {"name", "phone"},
                              {"online", true},
                              {"capability", "kelm"},
                              {"lastSeenAt", "2026-02-03T04:05:06Z"},
                              {"sshUsername", "alice"}},
                         })}});
  Account& a = make();
  a.RefreshServers();
  auto servers = a.Servers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(base::WriteJSON(base::ToJson(servers[0])),
            std::string(R"({"id":")") + kMac + R"(","name":"0F8A1C2E","online":true})");
  EXPECT_EQ(base::WriteJSON(base::ToJson(servers[1])),
            std::string(R"({"id":")") + kPhone +
                R"(","name":"phone","capability":"kelm","online":true,)"
                R"("lastSeenAt":"2026-02-03T04:05:06Z","sshUsername":"alice"})");

  // A failed or malformed list leaves the last one.
  for (const char* body : {R"({"error":"down"})", R"({"devices": {}})"}) {
    server_.Reply("GET /v1/devices", Json{{"status", 200}, {"body", body}});
    a.RefreshServers();
    EXPECT_EQ(a.Servers().size(), 2u) << body;
  }
}

// A TCP port that takes connections and never answers: a control plane that hangs.
class Silent {
 public:
  Silent() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ADD_FAILURE() << "no silent listener";
    }
    port_ = ntohs(sa.sin_port);
  }
  ~Silent() { Close(); }
  // Refuses what waits in the backlog, so a caller still waiting gives up.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(AccountFlows, SignOutClearsEverythingAtOnceEvenWhenTheControlPlaneHangs) {
  Silent silent;
  for (bool reachable : {true, false}) {
    storeRecord("tok-test", kSelf, "agent-host",
                reachable ? std::nullopt : std::optional<std::string>(silent.Base()));
    ASSERT_TRUE(settings::Set(settings::kP2PPublished, Json("marker")));
    Account& a = make();
    a.Start();
    if (reachable) {
      ASSERT_TRUE(base::Eventually([&] { return a.Status().ChannelConnected; }, kWait));
    }
    a.SignOut();
    auto s = a.Status();
    EXPECT_FALSE(s.SignedIn);
    EXPECT_FALSE(s.Serving);
    EXPECT_EQ(identity::Load().Status, identity::kMissing);
    EXPECT_EQ(settings::String(settings::kP2PPublished), "");
    EXPECT_TRUE(a.Servers().empty());
    EXPECT_EQ(keys_.Last(),
              (std::pair<std::string, std::vector<std::string>>{"tandrel-account:", {}}));
    if (reachable) {
      EXPECT_TRUE(base::Eventually(
          [&] {
            for (const auto& r : requests("POST", "/v1/devices/server-mode")) {
              if (base::ParseJSON(r["body"].get<std::string>()) == Json{{"enabled", false}})
                return true;
            }
            return false;
          },
          kWait));
    } else {
      silent.Close();
    }
    a.Close();
  }
}

// The device channel refuses the token and so does the control plane: the broker erases the
// record and the account shows why, with no servers and no account keys left.
TEST_F(AccountFlows, RevocationRemovesServersAndKeysButKeepsTheMarker) {
  storeRecord("tok-gone");
  ASSERT_TRUE(settings::Set(settings::kP2PPublished, Json("published marker")));
  Account& a = make();
  a.Start();
  ASSERT_TRUE(base::Eventually([&] { return a.Status().LastError == RevokedError(); }, kWait));
  EXPECT_NE(RevokedError().find("control.tandrel.example"), std::string::npos);
  auto s = a.Status();
  EXPECT_FALSE(s.SignedIn);
  EXPECT_FALSE(s.Serving);
  EXPECT_TRUE(a.Servers().empty());
  EXPECT_EQ(keys_.Last(),
            (std::pair<std::string, std::vector<std::string>>{"tandrel-account:", {}}));
  EXPECT_EQ(settings::String(settings::kP2PPublished), "published marker");
}

TEST_F(AccountFlows, KeysChangedOnTheDeviceChannelSyncsAgain) {
  storeRecord("tok-test");
  replyKeys(Json::array({{{"id", kMac}, {"sshPublicKey", "ssh-ed25519 AAAAmac"}}}));
  Account& a = make();
  a.Start();
  ASSERT_TRUE(
      base::Eventually([&] { return a.Status().ChannelConnected && keys_.Calls() == 1; }, kWait));
  server_.Push(Json{{"text", R"({"type":"keys-changed"})"}});
  EXPECT_TRUE(base::Eventually([&] { return keys_.Calls() == 2; }, kWait));
}

}  // namespace
}  // namespace halvorn::account
