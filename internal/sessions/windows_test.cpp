#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "base/wholefile.h"
#include "panes/fake_test.h"
#include "paths/paths.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "sessions/sessions.h"
#include "sessions/testdirs_test.h"

namespace halvorn::sessions {
namespace {

using panes::testing::FakePanes;
using namespace std::chrono;

const std::string kA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kB = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string kC = "CCCCCCCC-0000-4000-8000-000000000003";

Session record(const std::string& id, std::optional<int64_t> window) {
  Session s;
  s.ID = id;
  s.Tool = "claude";
  s.Title = "Claude in app";
  s.Cwd = "/home/ubuntu/app";
  s.CreatedAt = Now() - hours(1);
  s.WindowIndex = window;
  return s;
}

// Writes the records as a previous daemon left them.
void store(const std::vector<Session>& list) {
  ASSERT_TRUE(writeFile(paths::SessionsFile(), EncodeSessions(list), 0600));
}

const Session* byID(const Picture& p, const std::string& id) {
  for (const auto& s : p.Sessions) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

int count(const std::vector<std::string>& calls, const std::string& op) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), op));
}

class ReconcileTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetEngineFiles(); }
  std::string home() { return testing::HomeDir(); }
  FakePanes host;
};

TEST_F(ReconcileTest, WindowsAreDecodedAndHiddenOnesLeftOut) {
  auto& w = host.AddWindow("claude", home() + "/app",
                           {{"@display", "Fix it"},
                            {"@tandrel_session", " " + ParseUUID(kA) + " "},
                            {"@tandrel_status", "working"},
                            {"@worktree", "feat"}});
  w.ExitCode = 2;
  host.AddWindow("sign-in", home()).Hidden = true;
  host.AddWindow("other", "/srv/x", {{"@tandrel_session", "not-an-id"}});
  Engine e(host.Connector());
  auto windows = PartsOf(e).reconciler.ListWindows();
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 2u);
  const Window& a = (*windows)[0];
  EXPECT_EQ(a.Index, 0);
  EXPECT_EQ(a.Cwd, "/home/ubuntu/app");
  EXPECT_EQ(a.Title(), "Fix it");
  EXPECT_EQ(a.SessionID, kA);
  EXPECT_EQ(a.Status, "working");
  EXPECT_EQ(a.Worktree, "feat");
  EXPECT_EQ(a.ExitCode, 2);
  EXPECT_EQ((*windows)[1].Index, 2);
  EXPECT_EQ((*windows)[1].Title(), "other");
  EXPECT_EQ((*windows)[1].Cwd, "/srv/x");
  EXPECT_EQ((*windows)[1].SessionID, "");
}

TEST_F(ReconcileTest, FoundSessionsAreUpdatedAndLostOnesEnded) {
  Session launching = record(kA, 5);
  launching.LaunchingSince = Now() - seconds(10);
  Session stale = record(kB, std::nullopt);
  stale.LaunchingSince = Now() - minutes(5);
  stale.EndedAt = Now() - hours(2);
  Session gone = record(kC, 7);
  Session quiet = record("DDDDDDDD-0000-4000-8000-000000000004", std::nullopt);
  quiet.EndedAt = Now() - hours(3);
  store({launching, stale, gone, quiet});

  // kA's window now has index 1 and runs its agent; kB's window has no agent.
  host.AddWindow("shell", home());
  host.AddWindow("claude", home() + "/app",
                 {{"@tandrel_session", kA},
                  {"@display", "Claude in app"},
                  {"@tandrel_agent_session", "conv-1"},
                  {"@tandrel_transcript", "/home/ubuntu/t.jsonl"}});
  host.AddWindow("claude", home() + "/app", {{"@tandrel_session", kB}});
  host.AddProc(1, 500, "claude --settings x");

  Engine e(host.Connector());
  Picture p = e.Snapshot();
  EXPECT_TRUE(p.PanesUp);
  const Session* a = byID(p, kA);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->WindowIndex, 1);
  EXPECT_EQ(a->AgentAlive, true);
  EXPECT_FALSE(a->LaunchingSince) << "a seen agent ends the launch";
  EXPECT_TRUE(a->AgentSeenAt);
  EXPECT_TRUE(a->LastSeenAt);
  EXPECT_EQ(a->AgentTranscriptID, "conv-1");
  EXPECT_EQ(a->TranscriptPath, "/home/ubuntu/t.jsonl");
  EXPECT_EQ(a->LaunchDisplay, "Claude in app");

  const Session* b = byID(p, kB);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->WindowIndex, 2);
  EXPECT_EQ(b->AgentAlive, false);
  EXPECT_FALSE(b->EndedAt) << "a window that shows up again clears the end";
  EXPECT_FALSE(b->LaunchingSince) << "a launch mark never outlives 60 s of a found window";
  EXPECT_FALSE(b->AgentSeenAt);

  const Session* c = byID(p, kC);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->WindowIndex);
  EXPECT_EQ(c->AgentAlive, false);
  EXPECT_TRUE(c->EndedAt);

  const Session* d = byID(p, "DDDDDDDD-0000-4000-8000-000000000004");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->EndedAt, quiet.EndedAt) << "an ended record without a window is left alone";
  EXPECT_FALSE(d->AgentAlive);

  EXPECT_EQ(p.Agents.at(1).Tool, "claude");
  EXPECT_EQ(p.Agents.at(1).PID, 500);
  EXPECT_FALSE(p.Agents.contains(0));
  // The store holds what the snapshot shows.
  auto saved = DecodeSessions(*base::ReadWholeFile(paths::SessionsFile()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, p.Sessions);
}

TEST_F(ReconcileTest, DuplicateIdsGoToTheLowestIndexAndDeletedRecordsDropWithTheirWindow) {
  Session deleted = record(kB, 3);
  deleted.DeletedAt = Now() - minutes(1);
  store({record(kA, std::nullopt), deleted});
  host.AddWindow("a", home(), {{"@tandrel_session", kA}});
  host.AddWindow("b", home(), {{"@tandrel_session", kB}});
  host.AddWindow("a2", home(), {{"@tandrel_session", kA}});
  {
    Engine e(host.Connector());
    Picture p = e.Snapshot();
    EXPECT_EQ(byID(p, kA)->WindowIndex, 0);
    ASSERT_TRUE(byID(p, kB)) << "a deleted record stays while its window lives";
  }
  ASSERT_TRUE(host.windows.size() == 3);
  host.windows.erase(host.windows.begin() + 1);
  Engine e(host.Connector());
  Picture p = e.Snapshot();
  EXPECT_FALSE(byID(p, kB));
  EXPECT_EQ(p.Sessions.size(), 1u);
}

TEST_F(ReconcileTest, LaunchDisplayFollowsTheWindowOnlyWhileItShowsTheTitle) {
  struct Case {
    std::optional<std::string> launchDisplay;
    std::string display;
    std::string want;
  } cases[] = {
      {std::nullopt, "", "claude"},               // first seen: the window's title
      {std::nullopt, "Shown", "Shown"},           //
      {"Old", "Claude in app", "Claude in app"},  // @display equals the title: follow
      {"Old", "Something else", "Old"},           // a title the agent chose: keep
      {"Old", "", "Old"},                         //
  };
  for (const auto& c : cases) {
    testing::ResetEngineFiles();
    FakePanes h;
    Session s = record(kA, 0);
    s.LaunchDisplay = c.launchDisplay;
    store({s});
    panes::OptionMap options{{"@tandrel_session", kA}};
    if (!c.display.empty()) options["@display"] = c.display;
    h.AddWindow("claude", home(), options);
    Engine e(h.Connector());
    EXPECT_EQ(e.Snapshot().Sessions.at(0).LaunchDisplay, c.want) << c.display;
  }
}

TEST_F(ReconcileTest, LaunchMarkStaysWhileYoungWithoutAnAgent) {
  Session young = record(kA, 0);
  young.LaunchingSince = Now() - seconds(5);
  store({young});
  host.AddWindow("claude", home(), {{"@tandrel_session", kA}});
  Engine e(host.Connector());
  EXPECT_EQ(e.Snapshot().Sessions.at(0).LaunchingSince, young.LaunchingSince);
}

TEST_F(ReconcileTest, ASessionStartedDuringARefreshKeepsItsWindow) {
  Engine e(host.Connector());
  bool started = false;
  // The session starts after the refresh has listed the windows, before it reconciles.
  host.onCall = [&](const std::string& op) {
    if (op != "ps" || started) return;
    started = true;
    int64_t index = host.AddWindow("claude", home(), {{"@tandrel_session", kA}}).Index;
    Session s = record(kA, index);
    s.LaunchingSince = Now();
    e.Put(s);
  };
  Picture p = e.Snapshot();
  ASSERT_TRUE(started);
  ASSERT_TRUE(byID(p, kA));
  EXPECT_EQ(byID(p, kA)->WindowIndex, 0);
  EXPECT_FALSE(byID(p, kA)->EndedAt);
  p = e.Snapshot();
  EXPECT_EQ(byID(p, kA)->WindowIndex, 0) << "the next refresh finds its window";
  EXPECT_TRUE(byID(p, kA)->LastSeenAt);
}

TEST_F(ReconcileTest, ASessionClosedDuringARefreshStaysClosed) {
  int64_t index = host.AddWindow("claude", home(), {{"@tandrel_session", kA}}).Index;
  store({record(kA, index)});
  Engine e(host.Connector());
  bool closed = false;
  // The window closes after the refresh has listed it, before it reconciles.
  host.onCall = [&](const std::string& op) {
    if (op != "ps" || closed) return;
    closed = true;
    {
      std::lock_guard lock(host.mu);
      host.windows.clear();
    }
    PartsOf(e).store.Update(kA, [](Session& r) {
      r.WindowIndex.reset();
      r.EndedAt = Now();
    });
  };
  Picture p = e.Snapshot();
  ASSERT_TRUE(closed);
  EXPECT_FALSE(byID(p, kA)->WindowIndex) << "a listing older than the close brought it back";
  EXPECT_TRUE(byID(p, kA)->EndedAt);
}

TEST_F(ReconcileTest, AgentsStartedByHandAreAdoptedOnce) {
  host.AddWindow("shell", home() + "/app");
  host.AddWindow("shell", home() + "/idle");
  host.AddWindow("shell", home() + "/done", {{"@display", "Mine"}});
  host.AddProc(0, 10, "-bash", 0);
  host.AddProc(0, 11, "node /usr/lib/node_modules/@openai/codex/bin/codex.js", 5);
  host.AddProc(0, 12, "claude", 9);
  host.AddProc(1, 20, "bash -i");
  host.AddProc(2, 30, "kimi");
  Engine e(host.Connector());
  Picture p = e.Snapshot();
  ASSERT_EQ(p.Sessions.size(), 2u);
  const Session& codex = p.Sessions[0];
  EXPECT_EQ(codex.Tool, "codex") << "the agent that started first decides";
  EXPECT_EQ(codex.Title, "Codex in app");
  EXPECT_EQ(codex.Cwd, "/home/ubuntu/app");
  EXPECT_EQ(codex.WindowIndex, 0);
  EXPECT_EQ(codex.AgentAlive, true);
  EXPECT_EQ(codex.ProfileID, e.HostID);
  EXPECT_EQ(codex.LaunchDisplay, "shell");
  EXPECT_EQ(codex.CreatedAt, *codex.LastSeenAt);
  EXPECT_EQ(host.Option(0, "@tandrel_session"), codex.ID);
  EXPECT_EQ(p.Sessions[1].Tool, "kimi");
  EXPECT_EQ(p.Sessions[1].LaunchDisplay, "Mine");
  EXPECT_EQ(host.Option(1, "@tandrel_session"), "");

  // The next engine finds the windows owned and adopts nothing more.
  Engine next(host.Connector());
  EXPECT_EQ(next.Snapshot().Sessions.size(), 2u);
  std::string log = *base::ReadWholeFile(paths::LogFile());
  EXPECT_NE(log.find("sessions: adopted codex in window 0 (/home/ubuntu/app)"), std::string::npos);
}

TEST_F(ReconcileTest, AdoptionWaitsUntilTheWindowCarriesTheId) {
  host.AddWindow("shell", home());
  host.AddProc(0, 10, "claude");
  host.failures.emplace("set-option", base::Error("option refused"));
  for (int i = 0; i < 3; ++i) {
    Engine e(host.Connector());
    EXPECT_TRUE(e.Snapshot().Sessions.empty()) << "refresh " << i;
  }
  host.failures.clear();
  Engine e(host.Connector());
  EXPECT_EQ(e.Snapshot().Sessions.size(), 1u);
}

TEST_F(ReconcileTest, AdoptionAsksThePaneHostWithoutHoldingTheRecords) {
  host.AddWindow("shell", home());
  host.AddProc(0, 10, "claude");
  Engine e(host.Connector());
  bool asked = false, storedMeanwhile = false;
  std::jthread writer;
  // A record stored while the adopted window's option is being set must not wait for it.
  host.onCall = [&](const std::string& op) {
    if (op != "set-option" || asked) return;
    asked = true;
    std::promise<void> stored;
    std::future<void> done = stored.get_future();
    writer = std::jthread([&e, stored = std::move(stored)]() mutable {
      e.Put(record(kB, std::nullopt));
      stored.set_value();
    });
    storedMeanwhile = done.wait_for(seconds(10)) == std::future_status::ready;
  };
  Picture p = e.Snapshot();
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(storedMeanwhile);
  p = e.Snapshot();
  EXPECT_EQ(p.Sessions.size(), 2u);
  EXPECT_TRUE(byID(p, kB));
}

TEST_F(ReconcileTest, PromptFlagNeedsAnAgentWithoutAStatusAndADialogOnScreen) {
  host.AddWindow("a", home());                                    // dialog, no status
  host.AddWindow("b", home(), {{"@tandrel_status", "working"}});  // dialog, but reported
  host.AddWindow("c", home());                                    // no dialog
  host.AddWindow("d", home());                                    // dialog, no agent
  host.AddWindow("e", home());                                    // capture fails
  for (int i : {0, 1, 2, 4}) host.AddProc(i, 100 + i, "claude");
  host.ScreenText(0) = "Do you trust this folder?\n> 1. Yes";
  host.ScreenText(1) = "Press Enter to confirm";
  host.ScreenText(2) = "ENTER TO CONFIRM";
  host.ScreenText(3) = "Enter to confirm";
  Engine e(host.Connector());
  host.failures.emplace("capture", base::Error("capture failed"));
  Picture p = e.Snapshot();
  EXPECT_TRUE(p.Prompts.empty()) << "a failed capture is not a dialog";
  host.failures.clear();
  e.Put(record(kA, std::nullopt));
  p = e.Snapshot();
  EXPECT_EQ(p.Prompts, (std::map<int64_t, bool>{{0, true}}));
  auto calls = host.Calls();
  EXPECT_EQ(count(calls, "capture 0 join"), 2);
  EXPECT_EQ(count(calls, "capture 1 join"), 0);
  EXPECT_EQ(count(calls, "capture 3 join"), 0);
}

TEST_F(ReconcileTest, SnapshotSharesARecentRefresh) {
  host.AddWindow("a", home());
  Engine e(host.Connector());
  e.Snapshot();
  e.Snapshot();
  EXPECT_EQ(count(host.Calls(), "list"), 1);
  e.Put(record(kA, std::nullopt));
  e.Snapshot();
  EXPECT_EQ(count(host.Calls(), "list"), 2) << "put makes the next snapshot refresh";
}

TEST_F(ReconcileTest, PaneHostDownLeavesTheRecordsAlone) {
  store({record(kA, 4)});
  host.down = true;
  {
    Engine e(host.Connector());
    Picture p = e.Snapshot();
    EXPECT_FALSE(p.PanesUp);
    EXPECT_TRUE(p.Windows.empty());
    EXPECT_EQ(p.Sessions.at(0).WindowIndex, 4);
    EXPECT_FALSE(p.Sessions.at(0).EndedAt);
  }
  host.down = false;
  Engine e(host.Connector());
  Picture p = e.Snapshot();
  EXPECT_TRUE(p.PanesUp);
  EXPECT_FALSE(p.Sessions.at(0).WindowIndex);
  EXPECT_TRUE(p.Sessions.at(0).EndedAt);
}

TEST_F(ReconcileTest, ProcessTableFailureCountsEveryAgentAsGone) {
  store({record(kA, 0)});
  host.AddWindow("claude", home(), {{"@tandrel_session", kA}});
  host.AddProc(0, 7, "claude");
  host.failures.emplace("ps", base::Error("process table unavailable"));
  Engine e(host.Connector());
  Picture p = e.Snapshot();
  EXPECT_TRUE(p.Agents.empty());
  EXPECT_EQ(p.Sessions.at(0).AgentAlive, false);
  EXPECT_EQ(p.Sessions.at(0).WindowIndex, 0);
}

TEST_F(ReconcileTest, RefreshThatChangesNothingWritesNothing) {
  store({record(kA, std::nullopt)});
  Engine e(host.Connector());
  e.Snapshot();
  ASSERT_TRUE(writeFile(paths::SessionsFile(), "sentinel", 0600));
  e.Put(e.Session(kA).value());
  ASSERT_TRUE(writeFile(paths::SessionsFile(), "sentinel", 0600));
  e.Snapshot();
  EXPECT_EQ(*base::ReadWholeFile(paths::SessionsFile()), "sentinel");
}

// A refresh writes sessions.json only when a record changed, and gives readers a new picture
// only when the records or what it saw changed.
TEST_F(ReconcileTest, RefreshWritesAndRenewsOnlyWhatChanged) {
  store({record(kA, std::nullopt)});
  Engine e(host.Connector());
  SharedPicture last = e.SharedSnapshot();
  struct Case {
    std::string change;
    std::function<void()> make;
    bool writes, renews;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, false, false},
      {"a shell opens", [&] { host.AddWindow("shell", home()); }, false, true},
      {"the shell is renamed", [&] { host.windows[0].Name = "build"; }, false, true},
      {"the session's window opens",
       [&] {
         host.AddWindow("claude", home(), {{"@tandrel_session", kA}});
       },
       true, true},
      {"its window closes", [&] { host.windows.pop_back(); }, true, true},
      {"nothing after the end", [] {}, false, false},
  };
  for (const auto& c : cases) {
    c.make();
    ASSERT_TRUE(writeFile(paths::SessionsFile(), "sentinel", 0600));
    PartsOf(e).store.MarkStale();
    SharedPicture now = e.SharedSnapshot();
    EXPECT_EQ(*base::ReadWholeFile(paths::SessionsFile()) != "sentinel", c.writes) << c.change;
    EXPECT_EQ(now.Generation != last.Generation, c.renews) << c.change;
    EXPECT_EQ(now.Pic == last.Pic, !c.renews) << c.change << ": readers share one picture";
    EXPECT_EQ(now.Pic->Windows.size(), host.windows.size()) << c.change;
    last = now;
  }
}

}  // namespace
}  // namespace halvorn::sessions
