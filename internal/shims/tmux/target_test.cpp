#include "panes/target.h"

#include <gtest/gtest.h>

#include <map>

#include "shims/tmux/context.h"
#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {
namespace {

// The resolved window's index, "none", or the error; a window with an error shows both.
std::string resolve(CommandContext& r, const std::string& t, LookupKind kind) {
  FindResult f = r.targets.find(t, kind);
  std::string s = f.win ? std::to_string(f.win->Index) : "none";
  if (f.err) s += " err=" + f.err->Message();
  return s + (f.session ? "" : " nosession");
}

struct TargetCase {
  std::string target;
  LookupKind kind;
  std::string want;
};

constexpr auto pane = LookupKind::pane, win = LookupKind::window, sess = LookupKind::session;

void check(CommandContext& r, std::initializer_list<TargetCase> cases) {
  for (const auto& c : cases) {
    r.view.invalidate();
    EXPECT_EQ(resolve(r, c.target, c.kind), c.want)
        << "target \"" << c.target << "\" kind " << static_cast<int>(c.kind);
  }
}

// Windows 0, 1 (active) and 3 visible, 2 hidden; window 1 is the caller's.
class TmuxTarget : public ::testing::Test {
 protected:
  TmuxTarget() {
    fc.windows = {window(0, "build"), window(1, "bench", true), window(2, "signin"),
                  window(3, "tandrel")};
    fc.windows[2].Hidden = true;
  }
  panes::testing::FakePanes fc;
};

TEST_F(TmuxTarget, OneWindowTargetsSkipTheListAndAnswerAsItWould) {
  struct OneCase {
    std::map<std::string, std::string> env;
    std::string target;
    LookupKind kind;
    std::string want;
    int lists;  // window lists read: 0 when the one window sufficed
  };
  const OneCase cases[] = {
      {{{"TMUX_PANE", "%3"}, {"TANDREL_WINDOW", "3"}}, "", pane, "3", 0},
      {{{"TANDREL_WINDOW", "2"}}, "0", pane, "2", 0},
      {{{"TANDREL_WINDOW", "3"}}, "", sess, "3", 0},
      {{}, "3", win, "3", 0},
      {{}, "2", pane, "2", 0},
      // TMUX_PANE wins and names another window; the list decides.
      {{{"TMUX_PANE", "%2"}, {"TANDREL_WINDOW", "0"}}, "", pane, "2", 1},
      {{{"TANDREL_WINDOW", "9"}}, "", pane, "1", 1},
      {{}, "0", pane, "1", 1},
      {{}, "9", win, "none err=can't find window: 9 nosession", 1},
      {{}, "9", pane, "none err=can't find pane: 9 nosession", 1},
      {{}, "=3", win, "3", 1},
      // No caller named: the session's current window is asked for alone.
      {{}, "", pane, "1", 0},
      {{}, "", win, "1", 0},
  };
  for (const auto& c : cases) {
    fc.calls.clear();
    TestRun t(&fc, c.env);
    EXPECT_EQ(resolve(t.r, c.target, c.kind), c.want) << "target \"" << c.target << "\"";
    EXPECT_EQ(fc.Count("list"), c.lists) << "target \"" << c.target << "\"";
  }
}

TEST_F(TmuxTarget, HostTargetsNameTheWindowFindGivesOrNone) {
  using Env = std::map<std::string, std::string>;
  const Env envs[] = {{},
                      {{"TANDREL_WINDOW", "3"}},
                      {{"TANDREL_WINDOW", "2"}, {"TMUX_PANE", "%2"}},
                      {{"TMUX_PANE", "%2"}, {"TANDREL_WINDOW", "0"}},
                      {{"TMUX_PANE", "%0"}},
                      {{"TANDREL_WINDOW", "9"}},
                      {{"TMUX_PANE", "%9"}, {"TANDREL_WINDOW", "x"}}};
  // Whether the pane host is given the target, else only find() reads it.
  const std::pair<std::string, bool> targets[] = {
      {"", true},    {"0", true},          {"2", true},  {"3", true},      {"9", true},
      {"00", true},  {"%0", true},         {"%2", true}, {"%9", true},     {"@1", false},
      {"=3", false}, {"tandrel:1", false}, {"+", false}, {"bench", false}, {"1.0", false}};
  for (bool hiddenActive : {false, true}) {
    fc.windows[1].Active = !hiddenActive;
    fc.windows[2].Active = hiddenActive;
    std::vector<panes::WindowKey> keys;
    for (const panes::Window& w : fc.windows)
      keys.push_back({w.Index, w.PaneID, w.Hidden, w.Active});
    for (const Env& env : envs) {
      for (const auto& [target, carried] : targets) {
        for (LookupKind kind : {pane, win, sess}) {
          std::string name = "target \"" + target + "\" kind " +
                             std::to_string(static_cast<int>(kind)) + " env " +
                             std::to_string(&env - envs) + (hiddenActive ? " hidden active" : "");
          TestRun t(&fc, env);
          auto host = t.r.targets.hostTarget(target, kind);
          EXPECT_EQ(host.has_value(), carried && kind != sess) << name;
          if (!host) continue;
          auto index = panes::ResolveTarget(keys, *host);
          if (!index) continue;
          FindResult f = t.r.targets.find(target, kind);
          ASSERT_TRUE(f.win && !f.err) << name;
          EXPECT_EQ(f.win->Index, *index) << name;
        }
      }
    }
  }
}

TEST_F(TmuxTarget, EmptyTargetIsTheCallingWindow) {
  TestRun inside(&fc, {{"TMUX_PANE", "%2"}, {"TANDREL_WINDOW", "0"}});
  check(inside.r, {{"", pane, "2"}, {"", win, "2"}, {"", sess, "2"}});
  TestRun byIndex(&fc, {{"TMUX_PANE", "%77"}, {"TANDREL_WINDOW", "3"}});
  check(byIndex.r, {{"", pane, "3"}});
  TestRun outside(&fc);
  check(outside.r, {{"", pane, "1"}, {"", sess, "1"}});

  panes::testing::FakePanes none;
  none.windows = {window(0, "hidden")};
  none.windows[0].Hidden = true;
  TestRun empty(&none);
  check(empty.r, {{"", pane, "none err=no current window"},
                  {"", win, "none err=no current window"},
                  {"", sess, "none"}});
}

TEST_F(TmuxTarget, RelativeMovesWrapOverVisibleWindows) {
  TestRun t(&fc);
  check(t.r, {{"+1", win, "3"},
              {"+2", win, "0"},
              {"-1", win, "0"},
              {"-4", win, "0"},
              {"+", win, "3"},
              {"-", win, "0"},
              {"+-2", win, "3"},
              {"+9223372036854775807", win, "3"},
              {"-9223372036854775807", win, "0"},
              {"^", win, "0"},
              {"$", win, "3"},
              {"!", win, "1"}});
}

TEST_F(TmuxTarget, IndexesIdsAndNames) {
  TestRun t(&fc, {{"TMUX_PANE", "%3"}});
  check(t.r, {{"5", win, "none err=can't find window: 5 nosession"},
              {"5", pane, "none err=can't find pane: 5 nosession"},
              {"2", win, "2"},
              {"@2", win, "2"},
              {"%2", pane, "2"},
              {"@9", win, "none err=can't find window: @9 nosession"},
              {"%9", pane, "none err=can't find pane: %9 nosession"},
              {"0", pane, "3"},
              {"0", win, "0"},
              {"signin", win, "none err=can't find window: signin nosession"},
              {"b", win, "none err=can't find window: b nosession"},
              {"bu", win, "0"},
              {"b*h", win, "1"},
              {"tandrel", win, "3"},
              {"tan", win, "3"},
              {"t", win, "3"},
              {"=bench", win, "1"},
              {"tandrel:=bu", win, "none err=can't find window: =bu"},
              {"tandrel:b", win, "none err=more than one window: b"},
              {"tandrel:=bench", win, "1"},
              {"b[", win, "none err=can't find window: b[ nosession"}});
}

TEST_F(TmuxTarget, SessionAndPaneParts) {
  TestRun t(&fc);
  check(t.r, {{"t:1", win, "1"},
              {"$0:1", win, "1"},
              {"view-7:1", win, "1"},
              {":1", win, "1"},
              {"x:1", win, "none err=can't find session: x nosession"},
              {"=t:1", win, "none err=can't find session: t nosession"},
              {"=tandrel:1", win, "1"},
              {"1.0", pane, "1"},
              {"1.!", pane, "1"},
              {"1.{last}", pane, "1"},
              {"1.%1", pane, "1"},
              {"1.", pane, "1"},
              {"1.2", pane, "1 err=can't find pane: 2"},
              {"tandrel:1.%3", pane, "1 err=can't find pane: %3"},
              {"tandrel:", sess, "1"},
              {"tandrel:", pane, "1"},
              {"foo", sess, "none err=can't find session: foo nosession"},
              {"tan", sess, "1"},
              {"=tan", sess, "none err=can't find session: tan nosession"},
              {"view-3", sess, "1"},
              {"$0", sess, "1"}});

  panes::testing::FakePanes hiddenOnly;
  hiddenOnly.windows = {window(4, "x")};
  hiddenOnly.windows[0].Hidden = true;
  TestRun h(&hiddenOnly);
  check(h.r, {{"tandrel:", sess, "none"}, {"^", win, "none err=can't find window: ^ nosession"}});
}

TEST_F(TmuxTarget, HiddenWindowsOnlyByIndexOrId) {
  TestRun t(&fc);
  check(t.r, {{"2", win, "2"},
              {"@2", win, "2"},
              {"%2", pane, "2"},
              {"=signin", win, "none err=can't find window: signin nosession"},
              {"si*", win, "none err=can't find window: si* nosession"},
              {"$", win, "3"}});
}

TEST_F(TmuxTarget, ScratchSessionsByTheirExactName) {
  fc.windows.push_back(window(4, "job-a"));
  fc.windows.push_back(window(5, "job-b"));
  fc.windows[4].Options["@tandrel_scratch"] = "tan";
  fc.windows[5].Options["@tandrel_scratch"] = "tan";
  fc.windows.push_back(window(6, "other"));
  fc.windows[6].Options["@tandrel_scratch"] = "build";
  TestRun t(&fc);
  check(t.r, {{"tan", sess, "5"},
              {"=tan", sess, "5"},
              {"ta", sess, "1"},
              {"tandrel", sess, "1"},
              {"build", sess, "6"},
              {"build", win, "0"},
              {"build:", pane, "6"},
              {"tan:", sess, "5"},
              {"tan:4", win, "4"},
              {"=build:", pane, "6"},
              {"bui", sess, "none err=can't find session: bui nosession"},
              {"ghost", sess, "none err=can't find session: ghost nosession"}});
}

TEST_F(TmuxTarget, TargetAndTargetCanFail) {
  TestRun t(&fc);
  CommandArgs a;
  a.name = "list-panes";
  a.flags['t'] = {"nope", "9"};
  auto got = t.r.targets.target(a, LookupKind::window);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "can't find window: 9") << "the last -t counts";
  a.flags['t'] = {"3"};
  got = t.r.targets.target(a, LookupKind::window);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->Index, 3);

  a.flags['t'] = {"nosuch"};
  auto ctx = t.r.targets.targetCanFail(a);
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->noSess);
  EXPECT_EQ(ctx->win, nullptr);

  a.flags['t'] = {"tandrel:9"};
  ctx = t.r.targets.targetCanFail(a);
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(ctx->noSess);
  ASSERT_NE(ctx->win, nullptr);
  EXPECT_EQ(ctx->win->w->Index, 1) << "a failed window part falls back to the session's";

  fc.failures.emplace("list", base::Error("fake: list"));
  fc.failures.emplace("get", base::Error("fake: get"));
  fc.failures.emplace("get-at", base::Error("fake: get-at"));
  TestRun down(&fc);
  auto failed = down.r.targets.targetCanFail(a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no server running on /tmp/tmux-1000/default");
  EXPECT_EQ(resolve(down.r, "1", win),
            "none err=no server running on /tmp/tmux-1000/default nosession");
  EXPECT_EQ(resolve(down.r, "", pane),
            "none err=no server running on /tmp/tmux-1000/default nosession")
      << "the session's current window asked for alone fails as the list does";
}

}  // namespace
}  // namespace halvorn::shims
