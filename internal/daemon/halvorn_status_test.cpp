#include <gtest/gtest.h>

#include "base/json.h"
#include "control/api.h"
#include "daemon/halvorn_verbs_test.h"
#include "daemon/remote_keys.h"
#include "settings/settings.h"

namespace halvorn::daemon::testing {
namespace {

std::vector<std::string> keysOf(const base::Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST_F(VerbsTest, WindowsListEachWindowWithItsAgentWhenOneRuns) {
  std::string home = sessions::testing::HomeDir();
  host.AddWindow("claude", home + "/proj",
                 {{"@display", "Claude in proj"}, {"@tandrel_status", "busy"}});
  host.AddWindow("bash", "/srv/data");
  host.AddProc(0, 7, "claude --resume x");
  auto [status, reply] = api->Handle("windows", base::Json::object());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(base::WriteJSON(reply),
            R"({"windows":[)"
            R"({"index":0,"title":"Claude in proj","cwd":"/home/ubuntu/proj","status":"busy",)"
            R"("agent":"claude"},)"
            R"({"index":1,"title":"bash","cwd":"/srv/data","status":""}]})");

  host.failures.emplace("list", base::Error("pane host: connection refused"));
  auto [st2, failed] = api->Handle("windows", base::Json::object());
  EXPECT_EQ(st2, 200);
  EXPECT_EQ(base::WriteJSON(failed), R"({"windows":[],"error":"pane host: connection refused"})");
}

TEST_F(VerbsTest, StatusDocumentShowsTheServicesAndLeavesOutWhatIsMissing) {
  host.AddWindow("claude", sessions::testing::HomeDir());
  host.AddWindow("bash", sessions::testing::HomeDir());
  host.AddProc(0, 7, "claude");
  link->status.Error = "Can't reach mac";
  control::SetMachineName("box");

  struct Case {
    std::string sshErr;
    std::optional<std::string> clientKey;
    std::string ssh;
    std::vector<std::string> keys;
  };
  const std::string port = std::to_string(settings::SSHPortValue());
  const std::vector<std::string> all = {"version",       "machineName", "user",      "account",
                                        "attach",        "ssh",         "clientKey", "panesUp",
                                        "agentsRunning", "windows"};
  std::vector<std::string> noKey = all;
  noKey.erase(noKey.begin() + 6);
  const std::string fp = "256 SHA256:abc tandrel-kelm-remote (ED25519)";
  const std::string taken = "listen tcp 127.0.0.1:" + port + ": address already in use";
  const Case cases[] = {
      {"", "ssh-ed25519 AAAA tandrel-agent-host",
       base::WriteJSON(base::Json{{"port", settings::SSHPortValue()}, {"fingerprint", fp}}), all},
      {taken, std::nullopt,
       base::WriteJSON(base::Json{{"port", settings::SSHPortValue()}, {"error", taken}}), noKey},
      {"", "", base::WriteJSON(base::Json{{"port", settings::SSHPortValue()}, {"fingerprint", fp}}),
       noKey},
  };
  for (const auto& c : cases) {
    remote->sshErr = c.sshErr;
    fake.clientKey = c.clientKey;
    auto [status, doc] = api->Handle("status", base::Json::object());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(keysOf(doc), c.keys) << c.sshErr;
    EXPECT_EQ(base::WriteJSON(doc["ssh"]), c.ssh);
    EXPECT_EQ(doc["version"], "1.0.1");
    EXPECT_EQ(doc["machineName"], "box");
    EXPECT_EQ(doc["user"], userName());
    EXPECT_EQ(doc["account"], account->Status());
    EXPECT_EQ(base::WriteJSON(doc["attach"]),
              R"({"linked":false,"awaitingApproval":false,"error":"Can't reach mac"})");
    if (c.clientKey && !c.clientKey->empty()) {
      EXPECT_EQ(doc["clientKey"], *c.clientKey);
    }
    EXPECT_EQ(doc["panesUp"], true);
    EXPECT_EQ(doc["agentsRunning"], 1);
    EXPECT_EQ(doc["windows"], 2);
  }

  host.down = true;
  engine = std::make_shared<sessions::Engine>(host.Connector());
  api = std::make_unique<HalvornAPI>(engine, remote, quit, funcs(), updates.funcs());
  auto doc = api->Handle("status", base::Json::object()).second;
  EXPECT_EQ(doc["panesUp"], false);
  EXPECT_EQ(doc["agentsRunning"], 0);
  EXPECT_EQ(doc["windows"], 0);
}

}  // namespace
}  // namespace halvorn::daemon::testing
