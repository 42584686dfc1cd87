// Sign-ins against a real pane host model served on a private socket, with the stand-in agents
// of tests/fixtures/agents/login.
#include "agents/login.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "agents/login_watch.h"
#include "agents/standins_test.h"
#include "base/eventually_test.h"
#include "base/socket.h"
#include "panes/model/host.h"
#include "panes/wire/server.h"
#include "panes/wire/socketclient.h"

namespace halvorn::agents {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kIDs[] = {"claude", "codex", "grok", "kimi"};

class Login : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    UsePath({Fixture("login")});
    SetEnv("HALVORN_LOGIN_FACTS", (home_ / "facts").string());
    sock_ = (home_ / "panes.sock").string();
    auto l = base::Listener::ListenUnix(sock_);
    ASSERT_TRUE(l) << l.error().Message();
    listener_ = std::move(*l);
    server_ = std::make_unique<panes::Server>(host_, [this] { return host_.WindowCount(); });
    serving_ = std::thread([this] { server_->Serve(listener_); });
    SetLoginTimings({.tick = 50ms});
    SetConnectPanes([path = sock_] { return panes::Dial(path); });
  }
  void TearDown() override {
    for (std::string_view id : kIDs) Cancel(id, "");
    EXPECT_TRUE(base::Eventually([&] { return Windows().empty(); }, kWait))
        << "a sign-in window was left";
    // As serve does before it returns: no watcher outlives the pane host it talks to.
    StopSignInWatchers();
    SetConnectPanes(nullptr);
    SetLoginTimings({});
    listener_.Close();
    serving_.join();
    server_->CloseConnections();
    StandInTest::TearDown();
  }

  std::vector<panes::Window> Windows() {
    auto w = host_.List(true);
    return w ? *w : std::vector<panes::Window>{};
  }
  std::string Phase(std::string_view id) { return LoginState(id)["phase"].get<std::string>(); }
  bool WaitPhase(std::string_view id, std::string_view phase) {
    return base::Eventually([&] { return Phase(id) == phase; }, kWait);
  }
  std::string Facts(std::string_view id) {
    std::ifstream in((home_ / "facts").string() + "." + std::string(id));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  panes::Host host_;
  std::string sock_;
  base::Listener listener_;
  std::unique_ptr<panes::Server> server_;
  std::thread serving_;
};

TEST_F(Login, AgentsWithoutASignInAnswer501AndMakeNoWindow) {
  auto omp = StartLogin("omp");
  ASSERT_FALSE(omp);
  EXPECT_EQ(omp.error().Status, 501);
  EXPECT_EQ(omp.error().Message,
            "Oh My Pi uses an API key, not an account: run `omp` in the session's terminal and "
            "follow its setup.");
  auto vim = StartLogin("vim");
  ASSERT_FALSE(vim);
  EXPECT_EQ(vim.error().Status, 501);
  EXPECT_EQ(vim.error().Message, "vim has no sign-in Tandrel can run");
  EXPECT_EQ(base::WriteJSON(LoginState("vim")), R"({"tool":"vim","phase":"idle"})");
  EXPECT_TRUE(Windows().empty());
}

TEST_F(Login, DeviceFlowWaitsForLinkAndCodeInAHiddenWindow) {
  auto before = std::chrono::system_clock::now();
  auto first = StartLogin("codex");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["tool"], "codex");
  EXPECT_EQ((*first)["needsPaste"], false);
  double started = (*first)["startedAt"].get<double>();
  EXPECT_NEAR(started, std::chrono::duration<double>(before.time_since_epoch()).count(), 5.0);

  ASSERT_TRUE(WaitPhase("codex", "waiting")) << LoginState("codex");
  base::Json st = LoginState("codex");
  EXPECT_EQ(st["url"], "https://auth.example.com/activate");
  EXPECT_EQ(st["code"], "WXYZ-12345");
  EXPECT_FALSE(st.contains("message"));

  auto again = StartLogin("codex");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["startedAt"], started) << "the sign-in under way, not a second one";
  auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].Name, "signin-codex");
  EXPECT_TRUE(windows[0].Hidden);
  EXPECT_EQ(windows[0].Options["@tandrel_signin"], "codex");
  std::string facts = Facts("codex");
  for (std::string want :
       std::vector<std::string>{"args=login --device-auth\n", "size=50 4000\n",
                                "pwd=" + home_.string() + "\n", "NO_COLOR=1\n", "BROWSER=true\n"}) {
    EXPECT_NE(facts.find(want), std::string::npos) << want << " in " << facts;
  }

  Cancel("codex", "");
  st = LoginState("codex");
  EXPECT_EQ(st["phase"], "failed");
  EXPECT_EQ(st["message"], "The sign-in was cancelled.");
  EXPECT_TRUE(base::Eventually([&] { return Windows().empty(); }, kWait))
      << "the watcher kills the window";
  Cancel("codex", "later");
  EXPECT_EQ(LoginState("codex")["message"], "The sign-in was cancelled.") << "final";
}

// The daemon's shutdown joins the watcher without ending the sign-in: its window stays for the
// program to finish, and the record is not marked failed.
TEST_F(Login, StoppingTheWatchersLeavesTheSignInWindow) {
  ASSERT_TRUE(StartLogin("codex"));
  ASSERT_TRUE(WaitPhase("codex", "waiting")) << LoginState("codex");
  StopSignInWatchers();
  auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows[0].Alive);
  EXPECT_EQ(Phase("codex"), "waiting");
  ASSERT_TRUE(host_.KillWindow(windows[0].Index));
  Cancel("codex", "");

  ASSERT_TRUE(StartLogin("codex")) << "sign-ins start again after a stop";
  ASSERT_TRUE(WaitPhase("codex", "waiting")) << LoginState("codex");
}

TEST_F(Login, ACodeInTheLinkWinsOverCodesOnTheScreen) {
  SetEnv("HALVORN_LOGIN_MODE", "usercode");
  ASSERT_TRUE(StartLogin("grok"));
  ASSERT_TRUE(WaitPhase("grok", "waiting"));
  EXPECT_EQ(LoginState("grok")["code"], "QRST-7890");
}

TEST_F(Login, PasteFlowWaitsOnTheLinkAloneAndTypesTheTrimmedCode) {
  ASSERT_TRUE(StartLogin("claude"));
  ASSERT_TRUE(WaitPhase("claude", "waiting"));
  base::Json st = LoginState("claude");
  EXPECT_EQ(st["needsPaste"], true);
  EXPECT_EQ(st["url"], "https://auth.example.com/oauth/authorize?code=true&state=abc");
  EXPECT_FALSE(st.contains("code"));

  for (std::string bad :
       {std::string(""), std::string(" \t "), std::string(4096, 'c'), std::string("a\nb"),
        std::string("a\rb"), std::string("a\x1b[2Jb"), std::string("a\x7f"), std::string("\x03")}) {
    auto r = SubmitCode("claude", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Status, 400);
    EXPECT_EQ(r.error().Message, "code required");
  }
  std::string code(4095, 'k');
  auto typed = SubmitCode("claude", "\n " + code + "\n");
  ASSERT_TRUE(typed) << typed.error().Message;
  ASSERT_TRUE(WaitPhase("claude", "done")) << LoginState("claude");
  EXPECT_NE(Facts("claude").find("code=" + code + "\n"), std::string::npos);
  auto late = SubmitCode("claude", "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Status, 400);
  EXPECT_EQ(late.error().Message, "no sign-in under way");
}

TEST_F(Login, HowEachSignInEnds) {
  struct Case {
    std::string id, mode, phase, message;
  } cases[] = {
      {"kimi", "fail", "failed", "Error: the network is unreachable"},
      {"grok", "quick", "done", ""},
  };
  for (const auto& c : cases) {
    SetEnv("HALVORN_LOGIN_MODE", c.mode);
    ASSERT_TRUE(StartLogin(c.id));
    ASSERT_TRUE(base::Eventually([&] { return Phase(c.id) != "starting"; }, kWait)) << c.mode;
    base::Json st = LoginState(c.id);
    EXPECT_EQ(st["phase"], c.phase) << c.mode;
    EXPECT_EQ(st.value("message", ""), c.message) << c.mode;
    EXPECT_TRUE(base::Eventually([&] { return Windows().empty(); }, kWait)) << c.mode;
  }
  Cancel("kimi", "ignored");
  EXPECT_EQ(LoginState("kimi")["message"], "Error: the network is unreachable");
}

TEST_F(Login, StartUpFailuresAreFailedStates) {
  UsePath({});
  auto missing = StartLogin("kimi");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["phase"], "failed");
  EXPECT_EQ((*missing)["message"], "Couldn't start the sign-in: kimi isn't installed.");

  UsePath({Fixture("login")});
  SetConnectPanes(nullptr);
  EXPECT_EQ((*StartLogin("kimi"))["message"], "Couldn't start the sign-in: no pane host.");
  auto code = SubmitCode("kimi", "x");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().Message, "no sign-in under way");
  SetConnectPanes([]() -> base::Result<std::unique_ptr<panes::Client>> {
    return base::Fail(base::Error("pane host: connection refused"));
  });
  EXPECT_EQ((*StartLogin("kimi"))["message"],
            "Couldn't start the sign-in: pane host: connection refused");
  EXPECT_TRUE(Windows().empty());
}

TEST_F(Login, ASignInGivesUpAtItsLimit) {
  SetLoginTimings({.tick = 50ms, .limit = 300ms});
  SetEnv("HALVORN_LOGIN_MODE", "hang");
  ASSERT_TRUE(StartLogin("codex"));
  ASSERT_TRUE(WaitPhase("codex", "failed"));
  EXPECT_EQ(LoginState("codex")["message"], "The sign-in timed out.");
  EXPECT_TRUE(base::Eventually([&] { return Windows().empty(); }, kWait));
  EXPECT_TRUE(base::Eventually([&] { return Leftovers().empty(); }, kWait))
      << "the window's program ended";
}

}  // namespace
}  // namespace halvorn::agents
