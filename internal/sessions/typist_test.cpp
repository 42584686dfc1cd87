#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/strings.h"
#include "panes/fake_test.h"
#include "sessions/parts.h"
#include "sessions/sessions.h"
#include "sessions/testdirs_test.h"

namespace halvorn::sessions {
namespace {

using panes::testing::FakePanes;
using namespace std::chrono_literals;

constexpr const char* kOwner = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kOther = "BBBBBBBB-0000-4000-8000-000000000002";

const std::string kDialog = "Allow this edit?\n❯ 1. Yes\n  2. No";

// A clock that moves only when typing sleeps, and the pauses it was asked for.
struct FakeClock {
  std::mutex mu;
  std::chrono::steady_clock::time_point now{};
  std::vector<int64_t> pauses;  // milliseconds
  std::function<void()> onSleep;

  Pacer pacer() {
    return Pacer{[this](typing::Millis d) {
                   {
                     std::lock_guard lock(mu);
                     pauses.push_back(d.count());
                     now += d;
                   }
                   if (onSleep) onSleep();
                 },
                 [this] {
                   std::lock_guard lock(mu);
                   return now;
                 }};
  }
  std::vector<int64_t> Pauses() {
    std::lock_guard lock(mu);
    return pauses;
  }
};

std::vector<int64_t> repeat(std::vector<int64_t> head, int64_t ms, int n) {
  for (int i = 0; i < n; ++i) head.push_back(ms);
  return head;
}

int count(const std::vector<std::string>& calls, std::string_view prefix) {
  return static_cast<int>(std::count_if(
      calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

PaneTarget target(std::string_view json) {
  auto t = ParsePaneTarget(base::ParseJSON(json));
  EXPECT_TRUE(t) << json;
  return t.value_or(PaneTarget{});
}

// An engine of its own on a fresh pane host and clock, for a case beside the fixture's.
struct Rig {
  FakePanes h;
  Engine e{h.Connector()};
  FakeClock fc;
  Rig() { PartsOf(e).typist.SetPacer(fc.pacer()); }
};

class TypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetEngineFiles();
    engine = std::make_unique<Engine>(host.Connector());
    PartsOf(*engine).typist.SetPacer(clock.pacer());
  }

  // Window 0: an agent at its prompt, owned by kOwner.
  void agentWindow(panes::OptionMap options = {{"@tandrel_session", kOwner}}) {
    host.AddWindow("claude", testing::HomeDir(), std::move(options));
    host.AddProc(0, 700, "claude --settings x");
    std::lock_guard lock(host.mu);
    host.procs.back().Foreground = true;
    host.ScreenText(0) = "claude ready\n> ";
  }

  // The screen shows what is pasted, and Enter submits it.
  void echoes() {
    host.onInput = [](FakePanes& h, int64_t i, const std::string& key, const std::string& text) {
      if (key.empty()) h.ScreenText(i) += text;
      if (key == "Enter") h.ScreenText(i) += "\n> ";
    };
  }

  std::vector<std::string> inputs() {
    std::vector<std::string> out;
    for (const auto& c : host.Calls()) {
      if (c.starts_with("paste") || c.starts_with("send-keys")) out.push_back(c);
    }
    return out;
  }

  FakePanes host;
  FakeClock clock;
  std::unique_ptr<Engine> engine;
};

TEST_F(TypingTest, GuardChecksInItsOrder) {
  host.AddWindow("claude", testing::HomeDir(),
                 {{"@display", "Y"}, {"@worktree", "feat"}, {"@tandrel_session", kOwner}});
  host.AddProc(0, 700, "claude");
  host.AddWindow("bash", testing::HomeDir(), {{"@worktree", "feat"}});
  host.AddProc(1, 701, "bash");
  host.AddWindow("bash", testing::HomeDir(), {{"@display", "Z"}});
  struct Case {
    const char* target;
    int64_t index;
    std::string_view refusal;
  } cases[] = {
      {R"({"ref": {"index": {"_0": 0}}})", 0, ""},
      {R"({"ref": {"index": {"_0": 7}}, "expectWindowID": "@9"})", -1, kTypeRefusedGone},
      // The window id is looked at first, then the worktree, the display and the program.
      {R"({"ref": {"index": {"_0": 0}}, "expectWindowID": "@9", "expectWorktree": "x",
          "foreground": {"shell": 1}})",
       0, kTypeRefusedIdentity},
      {R"({"ref": {"index": {"_0": 0}}, "expectWindowID": "@1", "expectWorktree": "x"})", 0,
       kTypeRefusedIdentity},
      {R"({"ref": {"index": {"_0": 0}}, "expectWorktree": "feat", "expectDisplay": "Q",
          "foreground": {"shell": 1}})",
       0, kTypeRefusedIdentity},
      {R"({"ref": {"index": {"_0": 0}}, "expectWorktree": "feat", "foreground": {"shell": 1}})", 0,
       kTypeRefusedAgent},
      {R"({"ref": {"index": {"_0": 1}}, "expectWorktree": ""})", 1, kTypeRefusedIdentity},
      {R"({"ref": {"index": {"_0": 2}}, "expectWorktree": ""})", 2, kTypeRefusedShell},
      {R"({"ref": {"index": {"_0": 2}}, "foreground": {"shell": null}})", 2, ""},
      // Display: X or its alternative Y passes, an unset one passes, another one does not;
      // the alternative alone is not looked at.
      {R"({"ref": {"index": {"_0": 0}}, "expectDisplay": "X", "expectDisplayAlt": "Y"})", 0, ""},
      {R"({"ref": {"index": {"_0": 1}}, "expectDisplay": "X", "expectDisplayAlt": "Y",
          "foreground": {"shell": 1}})",
       1, ""},
      {R"({"ref": {"index": {"_0": 2}}, "expectDisplay": "X", "expectDisplayAlt": "Y",
          "foreground": {"shell": 1}})",
       2, kTypeRefusedIdentity},
      {R"({"ref": {"index": {"_0": 2}}, "expectDisplayAlt": "Y", "foreground": {"shell": 1}})", 2,
       ""},
      {R"({"ref": {"worktree": {"_0": "feat"}}, "foreground": {"shell": 1}})", 1, ""},
      {R"({"ref": {"windowID": {"_0": "@1"}}, "expectWindowID": "@1"})", 0, ""},
  };
  for (const auto& c : cases) {
    auto [index, refusal] = PartsOf(*engine).typist.GuardTarget(target(c.target));
    EXPECT_EQ(index, c.index) << c.target;
    EXPECT_EQ(refusal, c.refusal) << c.target;
  }
  host.failures.emplace("list", base::Error("pane host: broken pipe"));
  auto [index, refusal] =
      PartsOf(*engine).typist.GuardTarget(target(R"({"ref": {"index": {"_0": 0}}})"));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(refusal, kTypeRefusedGone);
}

TEST_F(TypingTest, ForegroundAgentPrefersForegroundProcesses) {
  host.AddWindow("w", testing::HomeDir());
  host.AddWindow("w", testing::HomeDir());
  host.AddProc(0, 10, "bash");
  host.AddProc(0, 11, "codex --yolo");
  host.AddProc(0, 12, "node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js");
  host.AddProc(1, 20, "bash");
  host.AddProc(1, 21, "vim");
  EXPECT_EQ(PartsOf(*engine).typist.ForegroundAgent(0), "codex")
      << "no foreground mark: the first agent";
  {
    std::lock_guard lock(host.mu);
    host.procs[2].Foreground = true;
  }
  EXPECT_EQ(PartsOf(*engine).typist.ForegroundAgent(0), "claude");
  EXPECT_EQ(PartsOf(*engine).typist.ForegroundAgent(1), "");
  host.failures.emplace("ps", base::Error("ps failed"));
  EXPECT_EQ(PartsOf(*engine).typist.ForegroundAgent(0), "") << "a failed table has no processes";
}

TEST_F(TypingTest, RouteIntoAnEchoingAgentIsConfirmedByTheFirstLook) {
  agentWindow();
  echoes();
  // Settling: the first look, then one that agrees with it.
  EXPECT_EQ(engine->TypeRoute(target(R"({"ref": {"index": {"_0": 0}}})"), "hello @src/a.cpp"),
            kTypeOK);
  EXPECT_EQ(inputs(), (std::vector<std::string>{"paste 0 bracketed raw", "send-keys 0 Enter"}));
  ASSERT_EQ(host.pastes.size(), 1u);
  EXPECT_EQ(host.pastes[0].second, "hello @src/a.cpp ") << "the completion list is closed";
  EXPECT_EQ(clock.Pauses(), (std::vector<int64_t>{500, 400, 300}));
}

TEST_F(TypingTest, RouteIntoASilentAgentPressesEnterTwiceThenGivesUp) {
  agentWindow();
  EXPECT_EQ(engine->TypeRoute(target(R"({"ref": {"index": {"_0": 0}}})"), "hi"), kTypeUnconfirmed);
  EXPECT_EQ(count(host.Calls(), "send-keys 0 Enter"), 2);
  EXPECT_EQ(clock.Pauses(), repeat({500, 400}, 300, 16));
}

TEST_F(TypingTest, RouteSettlesForAtMostFifteenLooks) {
  agentWindow();
  // Every look sees a new screen (a spinner): settling gives up after 15 more looks, and the
  // first look after Enter sees a change.
  {
    std::lock_guard lock(host.mu);
    for (int i = 0; i < 40; ++i) host.captureScript[0].push_back("working " + std::to_string(i));
  }
  EXPECT_EQ(engine->TypeRoute(target(R"({"ref": {"index": {"_0": 0}}})"), "hi"), kTypeOK);
  EXPECT_EQ(clock.Pauses(), repeat(repeat({500}, 400, 15), 300, 1));
}

TEST_F(TypingTest, RouteHoldsTextWhileADialogIsOpen) {
  agentWindow();
  {
    std::lock_guard lock(host.mu);
    host.ScreenText(0) = kDialog;
  }
  EXPECT_EQ(engine->TypeRoute(target(R"({"ref": {"index": {"_0": 0}}})"), "yes"), kTypeHeld);
  EXPECT_TRUE(inputs().empty()) << "nothing typed";
  EXPECT_TRUE(clock.Pauses().empty()) << "held at once";
}

TEST_F(TypingTest, RouteHoldsEnterWhenADialogOpensAfterThePaste) {
  agentWindow();
  host.onInput = [](FakePanes& h, int64_t i, const std::string& key, const std::string&) {
    if (key.empty()) h.ScreenText(i) = "Paste 3 lines?\nEnter to confirm · Esc to cancel";
  };
  EXPECT_EQ(engine->TypeRoute(target(R"({"ref": {"index": {"_0": 0}}})"), "a\nb\nc"), kTypeHeld);
  EXPECT_EQ(count(host.Calls(), "send-keys"), 0);
}

TEST_F(TypingTest, RouteGivesNoSecondEnterIntoADialogOrAnotherWindow) {
  const auto t = target(R"({"ref": {"index": {"_0": 0}}})");
  {
    // The first Enter changes nothing on the screen, and a dialog drawn meanwhile keeps the
    // second Enter back. The captures: the look before the paste, two settling looks, the look
    // before Enter, the looks after Enter, then the look before a second Enter.
    agentWindow();
    std::lock_guard lock(host.mu);
    host.captureScript[0] = {"> ", "> go", "> go", "> go"};
    for (int i = 0; i < typing::kEnterLooks; ++i) host.captureScript[0].push_back("> go");
    host.captureScript[0].push_back(kDialog);
  }
  EXPECT_EQ(engine->TypeRoute(t, "go"), kTypeUnconfirmed);
  EXPECT_EQ(count(host.Calls(), "send-keys 0 Enter"), 1);

  // Window 0 closed after the first Enter and another program took its index.
  Rig rig;
  auto& [h, e, fc] = rig;
  h.AddWindow("claude", testing::HomeDir());
  h.AddProc(0, 700, "claude");
  h.onInput = [](FakePanes& fh, int64_t, const std::string& key, const std::string&) {
    if (key == "Enter") fh.windows[0].ID = "@77";
  };
  EXPECT_EQ(e.TypeRoute(t, "go"), kTypeUnconfirmed);
  EXPECT_EQ(count(h.Calls(), "send-keys 0 Enter"), 1);
}

TEST_F(TypingTest, RouteFailuresGiveAnEmptyResult) {
  struct Case {
    const char* failing;
    int enters;
  } cases[] = {{"paste", 0}, {"send-keys", 1}};
  for (const auto& c : cases) {
    Rig rig;
    auto& [h, e, fc] = rig;
    h.AddWindow("claude", testing::HomeDir());
    h.AddProc(0, 700, "claude");
    h.failures.emplace(c.failing, base::Error("can't find window: 0"));
    EXPECT_EQ(e.TypeRoute(target(R"({"ref": {"index": {"_0": 0}}})"), "x"), "") << c.failing;
    EXPECT_EQ(count(h.Calls(), "send-keys"), c.enters) << c.failing;
  }
}

TEST_F(TypingTest, RouteIntoAShellPausesThenPressesEnterWithoutLooking) {
  host.AddWindow("bash", testing::HomeDir());
  host.AddProc(0, 10, "bash");
  const std::string home = testing::HomeDir();
  EXPECT_EQ(
      engine->TypeRoute(target(R"({"ref": {"index": {"_0": 0}}, "foreground": {"shell": 1}})"),
                        "ls /home/ubuntu/proj\r\nls /tmp"),
      kTypeOK);
  ASSERT_EQ(host.pastes.size(), 1u);
  EXPECT_EQ(host.pastes[0].second, "ls " + home + "/proj\nls /tmp") << "no completion blank";
  EXPECT_EQ(clock.Pauses(), (std::vector<int64_t>{1000}));
  EXPECT_EQ(count(host.Calls(), "send-keys 0 Enter"), 1);

  // The program changed to an agent during the pause: refused before Enter.
  Rig rig;
  auto& [h, e, fc] = rig;
  h.AddWindow("bash", testing::HomeDir());
  fc.onSleep = [&] { h.AddProc(0, 11, "claude"); };
  EXPECT_EQ(
      e.TypeRoute(target(R"({"ref": {"index": {"_0": 0}}, "foreground": {"shell": 1}})"), "x"),
      kTypeRefusedAgent);
  EXPECT_EQ(count(h.Calls(), "send-keys"), 0);
}

TEST_F(TypingTest, RouteRefusalsTypeNothing) {
  agentWindow();
  host.AddWindow("bash", testing::HomeDir());
  struct Case {
    const char* target;
    std::string_view want;
  } cases[] = {
      {R"({"ref": {"index": {"_0": 0}}, "foreground": {"shell": 1}})", kTypeRefusedAgent},
      {R"({"ref": {"index": {"_0": 1}}})", kTypeRefusedShell},
      {R"({"ref": {"index": {"_0": 5}}})", kTypeRefusedGone},
      {R"({"ref": {"index": {"_0": "0"}}})", kTypeRefusedGone},
      {R"({"ref": {"worktree": {"_0": null}}})", kTypeRefusedGone},
      {R"({"ref": {"pane": {"_0": 0}}})", kTypeRefusedGone},
      {R"({"ref": {"index": {"_0": 0}}, "expectWindowID": "@2"})", kTypeRefusedIdentity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine->TypeRoute(target(c.target), "x"), c.want) << c.target;
  }
  EXPECT_TRUE(inputs().empty());
}

TEST_F(TypingTest, PatienceWaitsForTheDialogInThreeSecondSteps) {
  agentWindow();
  echoes();
  struct Case {
    int closesAfterPolls;  // -1: never
    typing::Millis patience;
    std::string_view want;
    std::vector<int64_t> pauses;
  } cases[] = {
      {-1, 10s, kTypeHeld, {3000, 3000, 3000, 3000}},
      {-1, 0s, kTypeHeld, {}},
      {2, 10min, kTypeOK, {3000, 3000, 600}},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto& [h, e, fc] = rig;
    h.AddWindow("claude", testing::HomeDir());
    h.ScreenText(0) = kDialog;
    int polls = 0;
    fc.onSleep = [&] {
      std::lock_guard lock(h.mu);
      if (++polls == c.closesAfterPolls) h.ScreenText(0) = "> ";
    };
    h.onInput = [](FakePanes& fh, int64_t i, const std::string& key, const std::string& text) {
      if (key.empty()) fh.ScreenText(i) += text;
    };
    EXPECT_EQ(PartsOf(e).typist.TypeWithPatience(0, "msg", c.patience, true), c.want);
    EXPECT_EQ(fc.Pauses(), c.pauses);
    EXPECT_EQ(count(h.Calls(), "paste"), c.want == kTypeOK ? 1 : 0);
  }
}

TEST_F(TypingTest, PatienceGivesThePasteTimeToShowBeforeEnter) {
  agentWindow();
  // The text never shows: 600 ms, then 12 looks 250 ms apart, then Enter all the same.
  EXPECT_EQ(PartsOf(*engine).typist.TypeWithPatience(0, "x", 0s, true), kTypeOK);
  EXPECT_EQ(clock.Pauses(), repeat({600}, 250, 12));
  EXPECT_EQ(inputs(), (std::vector<std::string>{"paste 0 bracketed raw", "send-keys 0 Enter"}));
  // Without Enter it returns after the paste.
  Rig rig;
  auto& [h, e, fc] = rig;
  h.AddWindow("claude", testing::HomeDir());
  EXPECT_EQ(PartsOf(e).typist.TypeWithPatience(0, "x", 0s, false), kTypeOK);
  EXPECT_TRUE(fc.Pauses().empty());
  EXPECT_EQ(count(h.Calls(), "send-keys"), 0);
  // Failures of the paste and of Enter.
  h.failures.emplace("paste", base::Error("no"));
  EXPECT_EQ(PartsOf(e).typist.TypeWithPatience(0, "x", 0s, true), kTypeRefused);
  h.failures.clear();
  h.failures.emplace("send-keys", base::Error("no"));
  EXPECT_EQ(PartsOf(e).typist.TypeWithPatience(0, "x", 0s, true), kTypeRefused);
}

TEST_F(TypingTest, ExpectedSessionIsCheckedBeforeThePasteAndBeforeEnter) {
  struct Case {
    const char* name;
    std::optional<std::string> expect;
    std::function<void(FakePanes&)> onPaste;
    std::string_view want;
    int pastes, enters;
  } cases[] = {
      {"its own window", std::string(kOwner), nullptr, kTypeOK, 1, 1},
      {"lower case id", base::ToLowerASCII(kOwner), nullptr, kTypeOK, 1, 1},
      {"another session's window", std::string(kOther), nullptr, kTypeRefusedGone, 0, 0},
      {"not an id", std::string(""), nullptr, kTypeRefusedGone, 0, 0},
      {"taken over after the paste", std::string(kOwner),
       [](FakePanes& h) { h.windows[0].Options["@tandrel_session"] = kOther; }, kTypeRefusedGone, 1,
       0},
      {"closed after the paste", std::string(kOwner), [](FakePanes& h) { h.windows.clear(); },
       kTypeRefusedGone, 1, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto& [h, e, fc] = rig;
    h.AddWindow("claude", testing::HomeDir(), {{"@tandrel_session", kOwner}});
    h.onInput = [&](FakePanes& fh, int64_t, const std::string& key, const std::string&) {
      if (key.empty() && c.onPaste) c.onPaste(fh);
    };
    EXPECT_EQ(PartsOf(e).typist.Type(0, "hello", c.expect), c.want) << c.name;
    EXPECT_EQ(count(h.Calls(), "paste"), c.pastes) << c.name;
    EXPECT_EQ(count(h.Calls(), "send-keys"), c.enters) << c.name;
  }
}

TEST_F(TypingTest, KeysGoOneByOneWithAPauseAfterEach) {
  agentWindow();
  PartsOf(*engine).typist.SendKeys(0, {"Up", "C-c", "Enter"});
  EXPECT_EQ(inputs(),
            (std::vector<std::string>{"send-keys 0 Up", "send-keys 0 C-c", "send-keys 0 Enter"}));
  EXPECT_EQ(clock.Pauses(), (std::vector<int64_t>{300, 300, 300}));

  // Failures do not stop the keys; a window that changes hands does.
  Rig rig;
  auto& [h, e, fc] = rig;
  h.AddWindow("claude", testing::HomeDir(), {{"@tandrel_session", kOwner}});
  h.failures.emplace("send-keys", base::Error("bad key"));
  PartsOf(e).typist.SendKeys(0, {"a", "b"}, std::string(kOwner));
  EXPECT_EQ(count(h.Calls(), "send-keys"), 2);
  h.failures.clear();
  fc.onSleep = [&] {
    std::lock_guard lock(h.mu);
    h.windows[0].Options["@tandrel_session"] = kOther;
  };
  PartsOf(e).typist.SendKeys(0, {"a", "b", "c"}, std::string(kOwner));
  EXPECT_EQ(count(h.Calls(), "send-keys"), 3) << "one more key, then it stops";
}

TEST_F(TypingTest, TwoRequestsIntoOneWindowNeverInterleave) {
  agentWindow();
  echoes();
  // Real short sleeps, so the two threads run through their steps side by side; the engine
  // lock stays free while typing sleeps.
  PartsOf(*engine).typist.SetPacer(Pacer{[this](typing::Millis) {
                                           (void)engine->Session(kOwner);
                                           std::this_thread::sleep_for(1ms);
                                         },
                                         [] { return std::chrono::steady_clock::now(); }});
  const auto t = target(R"({"ref": {"index": {"_0": 0}}})");
  std::string a, b, c;
  {
    std::jthread ta([&] { a = engine->TypeRoute(t, "first message"); });
    std::jthread tb([&] { b = engine->TypeRoute(t, "second message"); });
    std::jthread tc([&] { c = PartsOf(*engine).typist.Type(0, "third message"); });
  }
  EXPECT_EQ(a, kTypeOK);
  EXPECT_EQ(b, kTypeOK);
  EXPECT_EQ(c, kTypeOK);
  auto in = inputs();
  ASSERT_EQ(in.size(), 6u);
  for (size_t i = 0; i < in.size(); i += 2) {
    EXPECT_EQ(in[i], "paste 0 bracketed raw") << i;
    EXPECT_EQ(in[i + 1], "send-keys 0 Enter") << "each paste is followed by its own Enter";
  }
}

}  // namespace
}  // namespace halvorn::sessions
