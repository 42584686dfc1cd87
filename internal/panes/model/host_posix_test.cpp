#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <tuple>

#include "base/eventually_test.h"
#include "base/tempdir_test.h"
#include "logx/logx.h"
#include "panes/model/host.h"
#include "paths/paths.h"
#include "pty/pty.h"
#include "winutil/treetest.h"

namespace halvorn::panes {
namespace {

using namespace std::chrono_literals;

// The data folder is fixed once per process: chosen before any test runs. The child run of
// SigkillOfTheHostLeavesNoProcess keeps its parent's, as it ends by a kill.
const std::unique_ptr<base::TempDir> dataDir = [] {
  logx::Quiet();
  if (std::getenv("PANES_TEST_PID_FD") != nullptr) return std::unique_ptr<base::TempDir>();
  auto dir = std::make_unique<base::TempDir>("panes-host");
  ::setenv("TANDREL_HALVORN_DATA", dir->Path().c_str(), 1);
  return dir;
}();

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C"};
// A tree with a grandchild that left the session: kills and closes must reach it.
const std::string kTreeScript = "setsid sh -c 'sleep 300 & sleep 301' & sleep 302";

// How long a test waits for a window's programs and the host's threads: far more than they need,
// so only a fault runs it out.
constexpr auto kWait = 30s;

bool allGone(const std::vector<int64_t>& pids) { return winutil::treetest::AllGone(pids, 30s); }

NewWindowRequest sh(const std::string& script) {
  NewWindowRequest r;
  r.Argv = {"sh", "-c", script};
  r.Env = kEnv;
  return r;
}

Window mustNew(Host& h, const NewWindowRequest& r) {
  auto w = h.NewWindow(r);
  EXPECT_TRUE(w) << w.error().Message();
  return w ? *w : Window{};
}

std::string screenOf(Host& h, int64_t index) {
  auto s = h.Screen(index);
  return s ? s->Text : "";
}

bool screenHas(Host& h, int64_t index, const std::string& text) {
  return base::Eventually([&] { return screenOf(h, index).find(text) != std::string::npos; },
                          kWait);
}

// Pids of a window's tree once it holds `n` processes.
std::vector<int64_t> treeOf(Host& h, int64_t index, size_t n) {
  std::vector<int64_t> pids;
  base::Eventually(
      [&] {
        pids.clear();
        auto rows = h.ProcTable();
        for (const auto& p : *rows)
          if (p.Window == index) pids.push_back(p.PID);
        return pids.size() >= n;
      },
      kWait);
  return pids;
}

TEST(Host, IdentitiesAndTheActiveWindow) {
  Host h;
  auto w0 = mustNew(h, sh("sleep 300"));
  EXPECT_EQ(w0.Index, 0);
  EXPECT_EQ(w0.ID, "@0");
  EXPECT_EQ(w0.PaneID, "%0");
  EXPECT_EQ(w0.TTY, "/dev/pty/tandrel-0");
  EXPECT_TRUE(w0.Active);
  EXPECT_EQ(w0.Name, "sh");
  EXPECT_EQ(w0.Command, "sh");
  EXPECT_TRUE(w0.Alive);
  EXPECT_FALSE(w0.ExitCode);
  mustNew(h, sh("sleep 300"));
  auto w2 = mustNew(h, sh("sleep 300"));
  EXPECT_FALSE(w2.Active);

  auto missing = sh("");
  missing.Argv = {"no-such-program-here"};
  auto bad = h.NewWindow(missing);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "pty: no-such-program-here: not found on PATH");
  EXPECT_EQ(h.WindowCount(), 3);

  ASSERT_TRUE(h.KillWindow(1));
  auto w3 = mustNew(h, sh("sleep 300"));
  EXPECT_EQ(w3.Index, 1) << "the lowest free index is reused";
  EXPECT_EQ(w3.ID, "@3") << "the failed start used up no number";
  EXPECT_EQ(w3.PaneID, "%3");
  EXPECT_EQ(w3.TTY, "/dev/pty/tandrel-3");

  ASSERT_TRUE(h.SelectWindow(2));
  EXPECT_TRUE(h.Get(2)->Active);
  ASSERT_TRUE(h.KillWindow(2));
  EXPECT_TRUE(h.Get(0)->Active) << "the smallest remaining index becomes active";
  ASSERT_TRUE(h.KillWindow(0));
  ASSERT_TRUE(h.KillWindow(1));
  EXPECT_TRUE(h.List(true)->empty());
  EXPECT_TRUE(mustNew(h, sh("sleep 300")).Active) << "with none active the new window is";

  auto r = h.KillWindow(7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "can't find window: 7");
}

TEST(Host, EveryIndexOperationRefusesAMissingWindow) {
  Host h;
  auto st = [](const auto& r) -> base::Status {
    if (r) return {};
    return base::Fail(r.error());
  };
  std::vector<std::pair<const char*, std::function<base::Status()>>> ops = {
      {"Get", [&] { return st(h.Get(5)); }},
      {"KillWindow", [&] { return h.KillWindow(5); }},
      {"SelectWindow", [&] { return h.SelectWindow(5); }},
      {"SetOption", [&] { return h.SetOption(5, "@a", "1"); }},
      {"UnsetOption", [&] { return h.UnsetOption(5, "@a"); }},
      {"ShowOption", [&] { return st(h.ShowOption(5, "@a")); }},
      {"Capture", [&] { return st(h.Capture(5, {})); }},
      {"Screen", [&] { return st(h.Screen(5)); }},
      {"SendKeys", [&] { return h.SendKeys(5, {"a"}, false); }},
      {"Paste", [&] { return h.Paste(5, "a", false, false); }},
      {"ResizeWindow", [&] { return h.ResizeWindow(5, 10, 10); }},
      {"Attach", [&] { return st(h.Attach(5, 80, 24, false)); }},
  };
  for (auto& [name, op] : ops) {
    auto r = op();
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Is(ErrNoWindow)) << name;
    EXPECT_EQ(r.error().Message(), "can't find window: 5") << name;
  }
}

TEST(Host, CreationSizeIsDefaultedAndClamped) {
  Host h;
  struct Case {
    int64_t cols, rows, width, height;
  } cases[] = {{0, 0, 200, 50}, {-1, 30, 200, 30}, {20000, 7, 10000, 7}, {90, 100000, 90, 10000}};
  for (const auto& c : cases) {
    auto r = sh("sleep 300");
    r.Cols = c.cols;
    r.Rows = c.rows;
    auto w = mustNew(h, r);
    EXPECT_EQ(w.Width, c.width) << c.cols << "x" << c.rows;
    EXPECT_EQ(w.Height, c.height) << c.cols << "x" << c.rows;
    ASSERT_TRUE(h.KillWindow(w.Index));
  }
}

TEST(Host, ExitCodesKeepOnExitAndRemoval) {
  Host h;
  for (int code : {0, 3}) {
    auto r = sh("exit " + std::to_string(code));
    r.KeepOnExit = true;
    auto w = mustNew(h, r);
    ASSERT_TRUE(base::Eventually([&] { return !h.Get(w.Index)->Alive; }, kWait));
    auto got = h.Get(w.Index);
    ASSERT_TRUE(got->ExitCode);
    EXPECT_EQ(*got->ExitCode, code);
    EXPECT_EQ(h.List(false)->size(), 1u) << "a kept window is still listed";
    auto keys = h.SendKeys(w.Index, {"a"}, false);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error(), ErrExited) << "returned unchanged";
    EXPECT_FALSE(h.SendKeys(w.Index, {}, false)) << "even an empty key list";
    EXPECT_FALSE(h.Paste(w.Index, "x", false, false));
    ASSERT_TRUE(h.KillWindow(w.Index));
    EXPECT_FALSE(h.Get(w.Index));
  }
  auto w = mustNew(h, sh("exit 4"));
  EXPECT_TRUE(base::Eventually([&] { return h.List(true)->empty(); }, kWait))
      << "without keep-on-exit the window leaves the table";
  EXPECT_FALSE(h.Get(w.Index));
}

TEST(Host, HiddenWindowsAreListedOnlyWhenAsked) {
  Host h;
  auto r = sh("sleep 300");
  r.Hidden = true;
  auto w = mustNew(h, r);
  EXPECT_TRUE(w.Hidden);
  EXPECT_TRUE(h.Get(w.Index));
  EXPECT_TRUE(h.List(false)->empty());
  EXPECT_EQ(h.List(true)->size(), 1u);
}

TEST(Host, OperationsFindTheWindowATargetNames) {
  Host h;
  // Windows 0 and 2 are visible, 1 is hidden and active; each shows its own mark.
  for (int i = 0; i < 3; ++i) {
    auto r = sh("echo mark-" + std::to_string(i) + "; sleep 300");
    r.Hidden = i == 1;
    mustNew(h, r);
    ASSERT_TRUE(screenHas(h, i, "mark-" + std::to_string(i)));
  }
  ASSERT_TRUE(h.SelectWindow(1));
  struct Case {
    WindowTarget target;
    std::string want;  // the mark captured, or the error
  } cases[] = {
      {{2, ""}, "mark-2"},
      {{1, "%1"}, "mark-1"},
      {{std::nullopt, "%1"}, "mark-1"},
      {{}, "mark-0"},
      {{1, "%2"}, "can't find window: 1.%2"},
      {{5, ""}, "can't find window: 5"},
  };
  for (const auto& c : cases) {
    auto text = h.CaptureAt(c.target, {});
    std::string got = !text ? text.error().Message() : text->substr(0, text->find('\n'));
    EXPECT_EQ(got, c.want) << c.want;
    for (bool brief : {true, false}) {
      auto w = h.GetAt(c.target, brief);
      std::string named = !w ? w.error().Message() : "mark-" + std::to_string(w->Index);
      EXPECT_EQ(named, c.want) << c.want << " brief=" << brief;
      if (w) {
        EXPECT_EQ(w->Command.empty(), brief) << c.want;
      }
    }
  }
  ASSERT_TRUE(h.SelectWindow(2));
  EXPECT_EQ(h.CaptureAt({}, {})->substr(0, 6), "mark-2") << "a visible active window is current";
  ASSERT_TRUE(h.SendKeysAt({std::nullopt, "%0"}, {"typed-into-0"}, true));
  EXPECT_TRUE(screenHas(h, 0, "typed-into-0"));
  auto missing = h.SendKeysAt({std::nullopt, "%9"}, {"x"}, true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoWindow));
}

TEST(Host, WindowEnvironment) {
  Host h;
  auto r = sh(R"(echo "W=$TANDREL_WINDOW P=$TMUX_PANE T=${TMUX-unset} X=$X"; )"
              R"(echo "C=$TANDREL_CONTROL"; echo "H=$TANDREL_HALVORN"; sleep 300)");
  r.Env = {"PATH=/usr/bin:/bin", "TMUX=/tmp/other,1,0", "X=kept"};
  r.Cols = 300;
  auto w = mustNew(h, r);
  ASSERT_TRUE(screenHas(h, w.Index, "H="));
  std::string text = screenOf(h, w.Index);
  EXPECT_NE(text.find("W=0 P=%0 T=unset X=kept"), std::string::npos) << text;
  EXPECT_NE(text.find("C=" + paths::ControlSocket()), std::string::npos) << text;
  EXPECT_NE(text.find("H=" + paths::Executable()), std::string::npos) << text;

  // Assigned on purpose, TMUX and X reach the program; the pane id stays the window's own.
  r.SetEnv = {"TMUX=given", "X=set", "TMUX_PANE=%99"};
  auto given = mustNew(h, r);
  ASSERT_TRUE(screenHas(h, given.Index, "H="));
  text = screenOf(h, given.Index);
  EXPECT_NE(text.find("W=1 P=%1 T=given X=set"), std::string::npos) << text;
}

TEST(Host, RequestsAreAnsweredWhileAWindowStarts) {
  base::Signal entered, release;
  Host h([&](const std::vector<std::string>& argv, const std::string& cmdline,
             const std::vector<std::string>& env, const std::string& dir, int64_t cols,
             int64_t rows) {
    if (argv.back() == "slow") {
      entered.Close();
      release.Wait();
    }
    return pty::Start(argv, cmdline, env, dir, cols, rows);
  });
  auto first = mustNew(h, sh("sleep 300"));
  auto slowRequest = sh("sleep 300");
  slowRequest.Argv.push_back("slow");
  base::Result<Window> slow = base::Fail(base::Error("not started"));
  std::thread starting([&] { slow = h.NewWindow(slowRequest); });
  ASSERT_TRUE(entered.WaitFor(30s));
  auto meanwhile = std::async(std::launch::async, [&] {
    auto got = h.Get(first.Index);
    auto listed = h.List(true);
    auto other = h.NewWindow(sh("sleep 300"));
    return std::make_tuple(got && got->Index == first.Index, listed ? listed->size() : 0,
                           other ? other->Index : -1);
  });
  bool answered = meanwhile.wait_for(30s) == std::future_status::ready;
  release.Close();
  starting.join();
  ASSERT_TRUE(answered) << "requests waited behind a window's start";
  auto [got, listed, otherIndex] = meanwhile.get();
  EXPECT_TRUE(got);
  EXPECT_EQ(listed, 1u) << "a window being started is not listed yet";
  EXPECT_EQ(otherIndex, 2) << "the starting window's index is taken";
  ASSERT_TRUE(slow) << slow.error().Message();
  EXPECT_EQ(slow->Index, 1);
  EXPECT_EQ(slow->PaneID, "%1");
  EXPECT_EQ(h.List(true)->size(), 3u);
}

TEST(Host, Options) {
  Host h;
  auto r = sh("sleep 300");
  r.Options = {{"@from", "request"}};
  auto w = mustNew(h, r);
  EXPECT_EQ(w.Options, (OptionMap{{"@from", "request"}}));
  ASSERT_TRUE(h.SetOption(w.Index, "@a", "1"));
  ASSERT_TRUE(h.SetOption(w.Index, "@a", "2"));
  auto shown = h.ShowOption(w.Index, "@a");
  EXPECT_EQ(shown->Value, "2");
  EXPECT_TRUE(shown->Set);
  ASSERT_TRUE(h.UnsetOption(w.Index, "@a"));
  EXPECT_FALSE(h.ShowOption(w.Index, "@a")->Set);
  EXPECT_TRUE(h.UnsetOption(w.Index, "@never")) << "removing an absent key is no error";
  EXPECT_EQ(h.ShowOption(w.Index, "@never")->Value, "");

  ASSERT_TRUE(h.SetOption(w.Index, "window-size", "manual"));
  shown = h.ShowOption(w.Index, "window-size");
  EXPECT_EQ(shown->Value, "manual");
  EXPECT_TRUE(shown->Set);
  EXPECT_EQ(h.Get(w.Index)->Options, (OptionMap{{"@from", "request"}}));
  ASSERT_TRUE(h.SetOption(w.Index, "window-size", "latest"));
  EXPECT_FALSE(h.ShowOption(w.Index, "window-size")->Set);
}

// Starts a raw-mode program that prints the hex of the first `n` bytes it receives.
Window hexWindow(Host& h, int n, bool bracketedPaste = false) {
  std::string script = bracketedPaste ? "printf '\\033[?2004h'; " : "";
  script += "stty raw -echo; echo ready; head -c " + std::to_string(n) +
            " | od -An -tx1 | tr -d '\\n'; echo; echo done; sleep 300";
  auto w = mustNew(h, sh(script));
  EXPECT_TRUE(screenHas(h, w.Index, "ready"));
  return w;
}

std::string hexSeen(Host& h, const Window& w) {
  if (!screenHas(h, w.Index, "done")) return "timeout";
  std::string text = screenOf(h, w.Index);
  auto from = text.find("ready") + 5;
  std::string hex = text.substr(from, text.find("done") - from);
  std::erase_if(hex, [](char c) { return c == ' ' || c == '\n' || c == '\r'; });
  return hex;
}

TEST(Host, SendKeysNamedLiteralAndText) {
  Host h;
  struct Case {
    std::vector<std::string> keys;
    bool literal;
    std::string hex;
  } cases[] = {
      {{"echo hi", "Enter"}, false, "6563686f2068690d"},
      {{"C-c", "", "M-x", "Up", "U+263A"}, false, "031b781b5b41e298ba"},
      {{"Enter", "C-c"}, true, "456e746572432d63"},
  };
  for (const auto& c : cases) {
    auto w = hexWindow(h, static_cast<int>(c.hex.size() / 2));
    ASSERT_TRUE(h.SendKeys(w.Index, c.keys, c.literal));
    EXPECT_EQ(hexSeen(h, w), c.hex) << c.keys[0];
    ASSERT_TRUE(h.KillWindow(w.Index));
  }
  auto w = mustNew(h, sh("sleep 300"));
  EXPECT_TRUE(h.SendKeys(w.Index, {}, false)) << "an empty list to a live window succeeds";
}

TEST(Host, PasteWithAndWithoutBrackets) {
  Host h;
  struct Case {
    bool enabled, bracketed, raw;
    std::string hex;
  } cases[] = {
      {true, true, false, "1b5b3230307e610d621b5b3230317e"},
      {true, true, true, "1b5b3230307e610a621b5b3230317e"},
      {false, true, false, "610d62"},
      {true, false, false, "610d62"},
  };
  for (const auto& c : cases) {
    auto w = hexWindow(h, static_cast<int>(c.hex.size() / 2), c.enabled);
    ASSERT_TRUE(h.Paste(w.Index, "a\nb", c.bracketed, c.raw));
    EXPECT_EQ(hexSeen(h, w), c.hex) << c.enabled << c.bracketed << c.raw;
    ASSERT_TRUE(h.KillWindow(w.Index));
  }
}

TEST(Host, PasteBuffers) {
  Host h;
  ASSERT_TRUE(h.SetBuffer("", "zero"));
  ASSERT_TRUE(h.SetBuffer("", "one"));
  ASSERT_TRUE(h.DeleteBuffer("buffer0"));
  ASSERT_TRUE(h.SetBuffer("", "two"));
  // buffer1 is still there, so the new unnamed buffer takes the next free number.
  auto w = hexWindow(h, 3);
  ASSERT_TRUE(h.PasteBuffer("buffer1", w.Index, false, false, false));
  EXPECT_EQ(hexSeen(h, w), "6f6e65");
  ASSERT_TRUE(h.KillWindow(w.Index));

  w = hexWindow(h, 3);
  ASSERT_TRUE(h.PasteBuffer("", w.Index, false, false, true)) << "the most recent: buffer2";
  EXPECT_EQ(hexSeen(h, w), "74776f");
  ASSERT_TRUE(h.KillWindow(w.Index));
  auto gone = h.DeleteBuffer("buffer2");
  ASSERT_FALSE(gone) << "deleted by the paste";
  EXPECT_EQ(gone.error().Message(), "no buffer buffer2");

  auto missing = h.PasteBuffer("", 42, false, false, true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoWindow));
  ASSERT_TRUE(h.DeleteBuffer("")) << "buffer1 is now the most recent and was kept";
  auto empty = h.DeleteBuffer("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no buffer ");
  EXPECT_TRUE(empty.error().Is(ErrNoBuffer));
  EXPECT_FALSE(h.PasteBuffer("nope", 0, false, false, false));
}

TEST(Host, AutomaticBuffersAreBoundedNamedOnesKept) {
  Host h;
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(h.SetBuffer("", "auto" + std::to_string(i)));
  ASSERT_TRUE(h.SetBuffer("keep", "named"));
  ASSERT_TRUE(h.SetBuffer("", "one more"));
  // buffer0 to buffer59, then buffer60: each automatic buffer past 50 drops the oldest one.
  for (int i = 0; i <= 60; ++i) {
    std::string n = "buffer" + std::to_string(i);
    EXPECT_EQ(static_cast<bool>(h.DeleteBuffer(n)), i > 10) << n;
  }
  EXPECT_TRUE(h.DeleteBuffer("keep")) << "named buffers are never dropped";
}

TEST(Host, ProcessTableMarksTheForeground) {
  Host h;
  auto r = sh("");
  r.Argv = {"bash", "-c", "sleep 300; true"};
  auto w = mustNew(h, r);
  // The child can be listed between its fork and its exec, still under bash's name.
  std::vector<Proc> rows;
  base::Eventually(
      [&] {
        rows = *h.ProcTable();
        return rows.size() == 2 && rows[1].Exe == "sleep";
      },
      kWait);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].PID, w.PID);
  EXPECT_EQ(rows[0].Exe, "bash");
  EXPECT_FALSE(rows[0].Foreground);
  EXPECT_EQ(rows[0].StartedAt, w.StartedAt);
  EXPECT_EQ(rows[1].PPID, w.PID);
  EXPECT_EQ(rows[1].Exe, "sleep");
  EXPECT_EQ(rows[1].Args, "sleep 300");
  EXPECT_TRUE(rows[1].Foreground);
  EXPECT_EQ(rows[1].TTY, w.TTY);
  EXPECT_EQ(h.Get(w.Index)->Command, "sleep");
  EXPECT_EQ(h.List(false)->at(0).Command, "sleep");
  auto brief = h.GetBrief(w.Index);
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->Command, "") << "left out, with no look at the processes";
  EXPECT_EQ(brief->PID, w.PID);
  ASSERT_EQ(h.ListBrief(false)->size(), 1u);
  EXPECT_EQ(h.ListBrief(false)->at(0).Command, "");
  EXPECT_TRUE(h.GetBrief(99).error().Is(ErrNoWindow));

  auto dead = sh("exit 0");
  dead.KeepOnExit = true;
  auto d = mustNew(h, dead);
  ASSERT_TRUE(base::Eventually([&] { return !h.Get(d.Index)->Alive; }, kWait));
  auto after = h.ProcTable();
  for (const auto& p : *after) EXPECT_NE(p.Window, d.Index) << "a dead window has no rows";
}

TEST(Host, KillAndCloseLeaveNoProcess) {
  std::vector<int64_t> pids;
  {
    Host h;
    auto a = mustNew(h, sh(kTreeScript));
    auto b = mustNew(h, sh(kTreeScript));
    auto first = treeOf(h, a.Index, 5);
    ASSERT_GE(first.size(), 5u);
    ASSERT_TRUE(h.KillWindow(a.Index));
    EXPECT_TRUE(allGone(first)) << "kill";
    pids = treeOf(h, b.Index, 5);
    ASSERT_GE(pids.size(), 5u);
    ASSERT_TRUE(h.Close());
    EXPECT_TRUE(allGone(pids)) << "close";
    auto after = h.NewWindow(sh("sleep 1"));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().Message(), "pane host is shutting down");
  }
}

TEST(Host, TitleFolderCommandLineAndScreen) {
  Host h;
  auto r = sh("");
  r.Argv.clear();
  r.Cmdline =
      R"(sh -c "read x; printf '\033]2;my title\007\033]7;file://localhost/tmp\007ab'; sleep 300")";
  r.Cwd = "/";
  r.Cols = 30;
  r.Rows = 5;
  auto w = mustNew(h, r);
  EXPECT_EQ(w.Name, "sh") << "named after the command line's program";
  EXPECT_EQ(w.Cwd, "/") << "the start folder until the program reports one";
  ASSERT_TRUE(h.SendKeys(w.Index, {"Enter"}, false));
  ASSERT_TRUE(base::Eventually([&] { return h.Get(w.Index)->Title == "my title"; }, kWait));
  auto got = h.Get(w.Index);
  EXPECT_EQ(got->Title, "my title");
  EXPECT_EQ(got->Cwd, "/tmp");
  auto s = h.Screen(w.Index);
  EXPECT_EQ(s->Width, 30);
  EXPECT_EQ(s->Height, 5);
  EXPECT_EQ(s->CursorX, 2);
  EXPECT_EQ(s->CursorY, 1) << "below the echoed Enter";
  EXPECT_TRUE(s->CursorVisible);
  EXPECT_FALSE(s->AltScreen);
  EXPECT_NE(h.Capture(w.Index, {})->find("ab"), std::string::npos);
}

// A flood is read ahead of the emulator (past the backlog's bound too) and must still reach the
// screen, the history and an attached client whole and in order, the echo of the Enter first.
TEST(Host, AFloodReachesHistoryAndClientsInOrder) {
  Host h;
  constexpr int kLines = 200000;  // about 1.3 MB
  auto r = sh("read x; seq 1 " + std::to_string(kLines) + "; sleep 300");
  r.Cols = 20;
  r.Rows = 5;
  auto w = mustNew(h, r);
  auto a = h.Attach(w.Index, 0, 0, true);
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(h.SendKeys(w.Index, {"Enter"}, false));
  std::string seen;
  std::string last = "\r\n" + std::to_string(kLines) + "\r\n";
  char buf[65536];
  while (seen.find(last) == std::string::npos) {
    auto n = (*a)->Read(buf);
    ASSERT_TRUE(n && *n > 0) << "the stream ended early";
    seen.append(buf, *n);
  }
  auto numbers = [](const std::string& text, size_t from) {
    std::vector<int> out;
    int cur = -1;
    for (size_t i = from; i < text.size(); ++i) {
      char c = text[i];
      if (c >= '0' && c <= '9') {
        cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
      } else if (cur >= 0) {
        out.push_back(cur);
        cur = -1;
      }
    }
    return out;
  };
  size_t start = seen.find("\r\n1\r\n");
  ASSERT_NE(start, std::string::npos);
  auto streamed = numbers(seen, start);
  ASSERT_EQ(streamed.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(streamed[i], i + 1) << "client stream at " << i;

  CaptureOptions all;
  all.StartHistory = true;
  std::string text;
  ASSERT_TRUE(base::Eventually(
      [&] {
        text = *h.Capture(w.Index, all);
        return text.find("\n" + std::to_string(kLines) + "\n") != std::string::npos;
      },
      kWait));
  auto kept = numbers(text, 0);
  ASSERT_GT(kept.size(), 10000u) << "the history is full";
  for (size_t i = 1; i < kept.size(); ++i)
    ASSERT_EQ(kept[i], kept[i - 1] + 1) << "history at " << i;
  EXPECT_EQ(kept.back(), kLines);
}

TEST(Host, TerminalRepliesReachTheProgram) {
  Host h;
  auto w = mustNew(h, sh("stty raw -echo; printf '\033[6n'; head -c 6 | od -An -tx1 | tr -d '\n';"
                         " echo; echo done; sleep 300"));
  ASSERT_TRUE(screenHas(h, w.Index, "done"));
  std::string text = screenOf(h, w.Index);
  std::erase(text, ' ');
  EXPECT_NE(text.find("1b5b313b3152"), std::string::npos) << "ESC [1;1R, the cursor report";
}

TEST(Host, WhatTheProgramLeftRunningEndsWithTheWindow) {
  Host h;
  char tmpl[] = "/tmp/panes-bg-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string file = tmpl;
  mustNew(h, sh("setsid sleep 300 & echo $! > " + file + "; exit 0"));
  ASSERT_TRUE(base::Eventually([&] { return h.List(true)->empty(); }, kWait));
  std::string text;
  char buf[64];
  fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  unlink(file.c_str());
  ASSERT_GT(n, 0);
  int64_t pid = std::stoll(std::string(buf, static_cast<size_t>(n)));
  EXPECT_TRUE(allGone({pid})) << "the window's job is closed at its exit";
}

// Run only by SigkillOfTheHostLeavesNoProcess, in a process of its own.
TEST(HostInChild, DISABLED_ServeUntilKilled) {
  const char* fd = getenv("PANES_TEST_PID_FD");
  if (fd == nullptr) GTEST_SKIP();
  Host h;
  for (int i = 0; i < 2; ++i) mustNew(h, sh(kTreeScript));
  std::vector<int64_t> pids = treeOf(h, 0, 5), more = treeOf(h, 1, 5);
  pids.insert(pids.end(), more.begin(), more.end());
  std::string text;
  for (auto p : pids) text += std::to_string(p) + "\n";
  ASSERT_EQ(write(atoi(fd), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(atoi(fd));
  pause();
}

TEST(Host, SigkillOfTheHostLeavesNoProcess) {
  auto host = winutil::treetest::KillOwner([](int fd) {
    setenv("PANES_TEST_PID_FD", std::to_string(fd).c_str(), 1);
    execl("/proc/self/exe", "panes_test", "--gtest_also_run_disabled_tests",
          "--gtest_filter=HostInChild.DISABLED_ServeUntilKilled", nullptr);
  });
  ASSERT_TRUE(host.pids.size() >= 10 && host.allRan) << host.text;
  EXPECT_TRUE(allGone(host.pids));
}

}  // namespace
}  // namespace halvorn::panes
