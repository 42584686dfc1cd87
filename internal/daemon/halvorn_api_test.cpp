#include "daemon/halvorn_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "control/api.h"
#include "daemon/halvorn_verbs_test.h"
#include "sessions/approvals.h"
#include "settings/settings.h"

namespace halvorn::daemon::testing {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

const char* const kDevice = "0f8e2a1c-3b4d-4e5f-8a6b-7c8d9e0f1a2b";

base::Json body(std::string_view text) {
  bool ok = false;
  base::Json j = base::ParseJSON(text, &ok);
  EXPECT_TRUE(ok) << text;
  return j;
}

TEST_F(VerbsTest, EveryVerbOfTheTableAnswersAndOthersGet404) {
  auto verbs = HalvornAPI::Verbs();
  EXPECT_EQ(verbs.size(), 23u);
  for (auto v : verbs) {
    EXPECT_GE(v.size(), 4u) << v;
    EXPECT_LE(v.size(), 19u) << v;
    auto [status, reply] = api->Handle(std::string(v), base::Json::object());
    EXPECT_NE(status, 404) << v << " " << reply.dump();
    EXPECT_TRUE(reply.is_object()) << v;
  }
  for (std::string v : {"", "hook", "quit/", "Quit", "agents/signin-state/", "agents/install2",
                        "status ", "agents", "agents/", "/quit", "update", "agents/signin-stat"}) {
    auto [status, reply] = api->Handle(v, base::Json::object());
    EXPECT_EQ(status, 404) << v;
    EXPECT_EQ(base::WriteJSON(reply),
              base::WriteJSON(base::Json{{"error", "unknown halvorn verb " + v}}))
        << v;
  }
}

TEST_F(VerbsTest, KeysOfAnotherTypeCountAsAbsentAndDefaultsHold) {
  struct Case {
    std::string verb, body;
    Calls want;
  };
  const Case cases[] = {
      {"detach", "{}", {"detach forget"}},
      {"detach", R"({"forget":"false"})", {"detach forget"}},
      {"detach", R"({"forget":false})", {"detach keep"}},
      {"panehost-stop", "{}", {"stop-host"}},
      {"panehost-stop", R"({"force":1})", {"stop-host"}},
      {"panehost-stop", R"({"force":true})", {"stop-host force"}},
      {"servers", R"({"refresh":"true"})", {"servers"}},
      {"servers", R"({"refresh":true})", {"refresh", "servers"}},
      {"install-state", R"({"rescan":1})", {"install-state"}},
      {"install-state", R"({"rescan":true})", {"scan", "install-state"}},
      {"enroll", R"({"link":5,"url":"https://x/?code=C"})", {"manual https://x/?code=C"}},
      {"enroll", R"({"link":"L","url":"U"})", {"manual L"}},
      {"enroll", R"({"link":"","url":"U"})", {"manual U"}},
      {"enroll", R"({"url":["U"]})", {"manual "}},
      {"enroll-callback",
       R"({"link":"","url":"tandrel-agent-host://x"})",
       {"handoff tandrel-agent-host://x"}},
      {"agents/log", R"({"tool":7})", {"log "}},
      {"agents/signin", R"({"tool":"codex"})", {"login codex"}},
      {"agents/signin-code", R"({"tool":"codex","code":42})", {"code codex "}},
      {"agents/signin-state", "{}", {"login-state "}},
      {"signout", "{}", {"signout", "detach forget"}},
  };
  for (const auto& c : cases) {
    auto [status, reply] = api->Handle(c.verb, body(c.body));
    EXPECT_EQ(status, 200) << c.verb << " " << c.body << " " << reply.dump();
    EXPECT_EQ(calls.take(), c.want) << c.verb << " " << c.body;
  }

  auto [status, reply] = api->Handle("agents/log", body(R"({"tool":"kimi"})"));
  EXPECT_EQ(base::WriteJSON(reply), R"({"tool":"kimi","log":"line\n"})");
}

TEST_F(VerbsTest, AgentsInstallTakesTheStringIdsInOrderAndTheIdLast) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"ids":["claude",5,"codex"],"id":"kimi"})", "install [claude] [codex] [kimi]"},
      {R"({"ids":["claude"],"id":""})", "install [claude] []"},
      {R"({"ids":"claude","id":3})", "install"},
      {R"({"ids":[null,{"a":1},"omp"]})", "install [omp]"},
      {"{}", "install"},
  };
  for (const auto& c : cases) {
    auto [status, reply] = api->Handle("agents/install", body(c.body));
    EXPECT_EQ(status, 200) << c.body;
    EXPECT_EQ(calls.take(), Calls{c.want}) << c.body;
  }
  fake.installError = "unknown agent vim";
  auto [status, reply] = api->Handle("agents/install", body(R"({"id":"vim"})"));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(reply, base::Json({{"error", "unknown agent vim"}}));
}

TEST_F(VerbsTest, FailuresAnswerWithTheirStatusAndTheTextUnchanged) {
  account->failWith = "Sign-in failed: HTTP 410";
  fake.loginError = agents::LoginError{501, "kimi has no sign-in here"};
  fake.stopHostError = "the pane host has 2 windows";
  struct Case {
    std::string verb, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"signin", "{}", 400, "Sign-in failed: HTTP 410"},
      {"enroll", R"({"link":"x"})", 400, "Sign-in failed: HTTP 410"},
      {"enroll-callback", R"({"link":"x"})", 400, "Sign-in failed: HTTP 410"},
      {"agents/signin", R"({"tool":"kimi"})", 400, "kimi has no sign-in here"},
      {"agents/signin-code", R"({"tool":"kimi","code":"1"})", 400, "kimi has no sign-in here"},
      {"panehost-stop", "{}", 409, "the pane host has 2 windows"},
      {"approvals", R"({"tool":"claude","level":"most"})", 400, "level must be ask, auto or full"},
      {"approvals", R"({"tool":"omp","level":"auto"})", 400, "Oh My Pi has no middle mode"},
      {"new-session", R"({"tool":"vim"})", 400, "unknown agent vim"},
  };
  for (const auto& c : cases) {
    auto [status, reply] = api->Handle(c.verb, body(c.body));
    EXPECT_EQ(status, c.status) << c.verb;
    EXPECT_EQ(reply, base::Json({{"error", c.error}})) << c.verb;
  }
  fake.loginError = agents::LoginError{500, "pane host unreachable"};
  EXPECT_EQ(api->Handle("agents/signin-code", body(R"({"tool":"claude"})")).first, 400)
      << "whatever status the error carries";

  account->failWith.reset();
  auto [status, reply] = api->Handle("signin", base::Json::object());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(base::WriteJSON(reply),
            R"({"ok":true,"url":"https://account.example/app/enroll?state=S"})");
}

TEST_F(VerbsTest, AttachCompletesNameAndUserFromTheServerList) {
  std::string other = "1f8e2a1c-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
  account->servers = base::Json::array({
      {{"id", other}, {"name", "other"}, {"user", "olga"}},
      {{"id", kDevice}, {"name", "mac"}, {"user", ""}},
      {{"id", kDevice}, {"name", "mac2"}, {"user", "alice"}},
  });
  struct Case {
    std::string body;
    int status;
    Calls want;
    std::string error;
  };
  const std::string dev = kDevice;
  const Case cases[] = {
      {R"({"name":"mac","user":"alice"})", 400, {}, "id required"},
      {R"({"id":""})", 400, {}, "id required"},
      {R"({"id":5,"name":"mac"})", 400, {}, "id required"},
      {R"({"id":"not-a-device"})", 400, {}, "id must be a device id"},
      {R"({"id":"0f8e2a1c-3b4d-4e5f-8a6b-7c8d9e0f1a2b\nx"})", 400, {}, "id must be a device id"},
      {R"({"id":")" + dev + R"(","name":"given","user":"u"})",
       200,
       {"attach " + dev + "|given|u"},
       ""},
      {R"({"id":")" + dev + R"("})", 200, {"servers", "attach " + dev + "|mac|alice"}, ""},
      {R"({"id":")" + dev + R"(","name":"given","user":7})",
       200,
       {"servers", "attach " + dev + "|given|alice"},
       ""},
      {R"({"id":"2f8e2a1c-3b4d-4e5f-8a6b-7c8d9e0f1a2b"})",
       200,
       {"servers", "attach 2f8e2a1c-3b4d-4e5f-8a6b-7c8d9e0f1a2b||"},
       ""},
  };
  for (const auto& c : cases) {
    auto [status, reply] = api->Handle("attach", body(c.body));
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(calls.take(), c.want) << c.body;
    if (c.error.empty()) {
      EXPECT_EQ(reply, base::Json({{"ok", true}})) << c.body;
    } else {
      EXPECT_EQ(reply, base::Json({{"error", c.error}})) << c.body;
    }
  }
  link->failWith = "machinelink: saving failed";
  auto [status, reply] =
      api->Handle("attach", body(R"({"id":")" + dev + R"(","name":"a","user":"b"})"));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(reply, base::Json({{"error", "machinelink: saving failed"}}));
}

TEST_F(VerbsTest, AttachSkipsServerListValuesOfAnotherKind) {
  account->servers = base::Json::array({
      "junk",
      {{"id", 5}, {"name", "five"}, {"user", "five"}},
      {{"id", kDevice}, {"name", 5}, {"user", base::Json::array({"x"})}},
      {{"id", kDevice}, {"name", "mac"}, {"user", "alice"}},
  });
  const std::string dev = kDevice;
  auto [status, reply] = api->Handle("attach", body(R"({"id":")" + dev + R"("})"));
  EXPECT_EQ(status, 200) << reply.dump();
  EXPECT_EQ(calls.take(), (Calls{"servers", "attach " + dev + "|mac|alice"}));
}

TEST_F(VerbsTest, QuitClosesTheChannelOnceAndEveryQuitAnswers) {
  EXPECT_FALSE(quit.Closed());
  for (int i = 0; i < 2; ++i) {
    auto [status, reply] = api->Handle("quit", base::Json::object());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply, base::Json({{"ok", true}}));
    EXPECT_TRUE(quit.Closed());
  }
}

TEST_F(VerbsTest, ApprovalsStoreAnyToolAndAnswerTheFiveAgents) {
  auto [status, reply] = api->Handle("approvals", body(R"({"tool":"martian","level":"full"})"));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(sessions::approvalsLevel("martian"), "full");
  EXPECT_EQ(reply, base::Json({{"approvals", sessions::Approvals()}}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply["approvals"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"claude", "codex", "grok", "kimi", "omp"}));

  api->Handle("approvals", body(R"({"tool":"codex","level":"full"})"));
  EXPECT_EQ(
      api->Handle("approvals", body(R"({"tool":"codex","level":3})")).second["approvals"]["codex"],
      "full")
      << "a level that is no string changes nothing";
}

TEST_F(VerbsTest, MachineNameChangesOnlyForAStringName) {
  EXPECT_EQ(api->Handle("machine-name", body(R"({"name":"box"})")).second,
            base::Json({{"name", "box"}}));
  EXPECT_EQ(api->Handle("machine-name", body(R"({"name":5})")).second,
            base::Json({{"name", "box"}}));
  EXPECT_EQ(api->Handle("machine-name", base::Json::object()).second,
            base::Json({{"name", "box"}}));
  api->Handle("machine-name", body(R"({"name":""})"));
  EXPECT_EQ(control::MachineName(), api->Handle("machine-name", {}).second["name"]);
  EXPECT_NE(control::MachineName(), "box");
}

TEST_F(VerbsTest, NewSessionStartsClaudeWhenNoToolIsGiven) {
  std::string bin = sessions::testing::HomeDir() + "/.local/bin";
  fs::create_directories(bin);
  for (const char* t : {"claude", "codex"}) {
    std::ofstream(bin + "/" + t) << "#!/bin/sh\nexit 0\n";
    fs::permissions(bin + "/" + t, fs::perms::owner_all);
  }
  struct Case {
    std::string body;
    std::string name;
  };
  const Case cases[] = {
      {R"({"cwd":"~"})", "claude"},
      {R"({"tool":"","cwd":"~"})", "claude"},
      {R"({"tool":5,"cwd":"~"})", "claude"},
      {R"({"tool":"codex","cwd":"~"})", "codex"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto [status, reply] = api->Handle("new-session", body(cases[i].body));
    ASSERT_EQ(status, 200) << cases[i].body << " " << reply.dump();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["window"], static_cast<int64_t>(i));
    EXPECT_TRUE(engine->Session(reply["id"].get<std::string>())) << cases[i].body;
    ASSERT_EQ(host.created.size(), i + 1);
    EXPECT_EQ(host.created[i].Name, cases[i].name) << cases[i].body;
  }
  host.failures.emplace("new-window", base::Error("pane host: write: broken pipe"));
  auto [status, reply] = api->Handle("new-session", body(R"({"cwd":"~"})"));
  EXPECT_EQ(status, 500);
  EXPECT_EQ(reply,
            base::Json({{"error", "Couldn't open a window: pane host: write: broken pipe"}}));
}

}  // namespace
}  // namespace halvorn::daemon::testing
