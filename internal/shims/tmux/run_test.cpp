#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "paths/paths.h"
#include "shims/system.h"
#include "shims/tmux/context.h"
#include "shims/tmux/gaps.h"
#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

const std::string kUsage =
    "usage: tmux [-2CDhlNuVv] [-c shell-command] [-f file] [-L socket-name]\n"
    "            [-S socket-path] [-T features] [command [flags]]\n";

std::string readAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(TmuxRun, GlobalFlagsActInOrder) {
  struct FlagCase {
    Words args;
    int status;
    std::string out, err, socket;
  };
  // No command is new-session, which the fake pane host refuses to carry out.
  const std::string parsedNew = "create session failed: fake: new\n";
  const FlagCase cases[] = {
      {{"-V"}, 0, "tmux 3.4\n", "", "default"},
      {{"-V", "list-windows"}, 0, "tmux 3.4\n", "", "default"},
      {{"-Vz"}, 0, "tmux 3.4\n", "", "default"},
      {{"-zV"}, 1, "", kUsage, "default"},
      {{"-h"}, 0, "", kUsage, "default"},
      {{"-L"}, 1, "", kUsage, "default"},
      {{"-Lfoo", "-V"}, 0, "tmux 3.4\n", "", "foo"},
      {{"-L", "foo", "-V"}, 0, "tmux 3.4\n", "", "foo"},
      {{"-LVx", "-V"}, 0, "tmux 3.4\n", "", "Vx"},
      {{"-S", "/x/y", "-V"}, 0, "tmux 3.4\n", "", "/x/y"},
      {{"-2CDNUdlqv", "-f", "/nope", "-T", "x", "-V"}, 0, "tmux 3.4\n", "", "default"},
      {{"--", "-V"}, 1, "", "unknown command: -V\n", "default"},
      {{"--help"}, 1, "", kUsage, "default"},
      {{"-u"}, 1, "", parsedNew, "default"},
      {{}, 1, "", parsedNew, "default"},
      {{"-", "x"}, 1, "", "unknown command: -\n", "default"},
  };
  panes::testing::FakePanes fc;
  fc.failures.emplace("new-window", base::Error("fake: new"));
  for (const auto& c : cases) {
    TestRun t(&fc);
    int status = t.r.main(c.args);
    std::string what = base::Join(c.args, " ");
    EXPECT_EQ(status, c.status) << what;
    EXPECT_EQ(t.out.text, c.out) << what;
    EXPECT_EQ(t.err.text, c.err) << what;
    EXPECT_EQ(t.r.view.socket(), c.socket) << what;
  }
}

TEST(TmuxRun, SocketPathNamesTheServer) {
  panes::testing::FakePanes fc;
  TestRun t(&fc);
  EXPECT_EQ(t.r.view.socketPath(), "/tmp/tmux-1000/default");
  EXPECT_EQ(t.r.view.noServer().Message(), "no server running on /tmp/tmux-1000/default");
  t.r.view.setSocket("foo");
  EXPECT_EQ(t.r.view.socketPath(), "/tmp/tmux-1000/foo");
  t.r.view.setSocket("/x/y");
  EXPECT_EQ(t.r.view.noServer().Message(), "no server running on /x/y");
}

TEST(TmuxRun, ShellCommandModeIsRefusedAndMarkedOnce) {
  fs::path marker = fs::path(testDataDir()) / "logs" / "shim-gaps" / "tmux--c";
  fs::remove(marker);
  panes::testing::FakePanes fc;
  for (int run = 0; run < 2; ++run) {
    TestRun t(&fc);
    EXPECT_EQ(t.r.main(Words{"-c", "ls"}), 1);
    EXPECT_EQ(t.err.text, "unknown command: -c (shell-command mode isn't supported here)\n");
    EXPECT_TRUE(fs::exists(marker));
  }
  std::string log = readAll(paths::LogFile());
  const std::string line = "tmux shim: unsupported \"-c\" (first use on this machine)";
  size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + line.size()), std::string::npos) << "logged twice";
}

TEST(TmuxRun, GapMarkersAreSafeShortNamesCreatedPrivately) {
  EXPECT_EQ(gapMarkerName("tmux", "choose-tree"), "tmux-choose-tree");
  EXPECT_EQ(gapMarkerName("tmux", "a b/c"), "tmux-a_b_c");
  EXPECT_EQ(gapMarkerName("tmux", "../x"), "tmux-___x");
  EXPECT_EQ(gapMarkerName("tmux", "caf\xc3\xa9\xff"), "tmux-caf__");
  EXPECT_EQ(gapMarkerName("tmux", std::string(100, 'k')), "tmux-" + std::string(64, 'k'));

  logUnknown("tmux", "weird \"word\"\n");
  fs::path dir = fs::path(testDataDir()) / "logs" / "shim-gaps";
  fs::path marker = dir / "tmux-weird__word__";
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  struct stat st {};
  ASSERT_EQ(stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(readAll(paths::LogFile()).find("unsupported \"weird \\\"word\\\"\\n\""),
            std::string::npos);
}

TEST(TmuxRun, ParseFailureRunsNothing) {
  panes::testing::FakePanes fc;
  fc.windows = {window(0, "sh", true)};
  TestRun t(&fc);
  EXPECT_EQ(t.r.main(Words{"list-windows", ";", "bogus"}), 1);
  EXPECT_EQ(t.err.text, "unknown command: bogus\n");
  EXPECT_EQ(t.out.text, "");
  EXPECT_EQ(fc.Count("list"), 0);
}

TEST(TmuxRun, ClientIsUTF8FromTheLocale) {
  struct LocaleCase {
    std::map<std::string, std::string> env;
    bool forced, want;
  };
  const LocaleCase cases[] = {
      {{}, false, true},
      {{{"LANG", "C"}}, false, false},
      {{{"LANG", "C"}}, true, true},
      {{{"LANG", "C"}, {"TMUX", "/tmp/x,1,0"}}, false, true},
      {{{"LANG", "en_US.utf8"}}, false, true},
      {{{"LC_CTYPE", "de_DE.UTF-8"}, {"LANG", "C"}}, false, true},
      {{{"LC_ALL", "POSIX"}, {"LANG", "en_US.UTF-8"}}, false, false},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "ja_JP.eucJP"}}, false, false},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view n) {
      auto it = c.env.find(std::string(n));
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(clientIsUTF8(c.forced, env), c.want);
  }
}

TEST(TmuxRun, PrintlnEscapesInOneWrite) {
  panes::testing::FakePanes fc;
  TestRun t(&fc);
  t.r.println("caf\xc3\xa9\x1b");
  EXPECT_EQ(t.out.text, "caf\xc3\xa9\\033\n");
  EXPECT_EQ(t.out.writes, 1);
  t.out.text.clear();
  t.r.utf8 = false;
  t.r.println("caf\xc3\xa9\x1b\t\xe4\xb8\xad");
  EXPECT_EQ(t.out.text, "caf_\\033___\n") << "visible escaping first, then ASCII";
}

TEST(TmuxRun, PrintErrSkipsSilentAndEmptyErrors) {
  panes::testing::FakePanes fc;
  TestRun t(&fc);
  t.r.printErr(errSilent);
  t.r.printErr(base::Error(""));
  EXPECT_EQ(t.err.text, "");
  t.r.printErr(tmuxError("can't find window: 9"));
  EXPECT_EQ(t.err.text, "can't find window: 9\n");
}

TEST(TmuxRun, WindowListIsCachedSortedAndForgotten) {
  panes::testing::FakePanes fc;
  fc.windows = {window(3, "c"), window(0, "a"), window(1, "b")};
  fc.windows[2].Hidden = true;
  TestRun t(&fc);
  auto all = t.r.view.all();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].Index, 0);
  EXPECT_EQ((*all)[2].Index, 3);
  auto vis = t.r.view.visible();
  ASSERT_TRUE(vis);
  ASSERT_EQ(vis->size(), 2u);
  EXPECT_EQ((*vis)[1]->Index, 3);
  EXPECT_EQ(fc.Count("list"), 1);
  t.r.view.invalidate();
  ASSERT_TRUE(t.r.view.all());
  EXPECT_EQ(fc.Count("list"), 2);

  fc.failures.emplace("list", base::Error("fake: list"));
  fc.failures.emplace("get", base::Error("fake: get"));
  t.r.view.invalidate();
  for (int i = 0; i < 2; ++i) {
    auto failed = t.r.view.all();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), "no server running on /tmp/tmux-1000/default");
  }
  EXPECT_EQ(fc.Count("list"), 3) << "a failure is remembered";

  TestRun none(nullptr);
  EXPECT_FALSE(none.r.view.all());
  EXPECT_FALSE(none.r.view.clients());
}

TEST(TmuxRun, ClientsSortedByIDAndFailureNotRemembered) {
  panes::testing::FakePanes fc;
  fc.clients = {clientInfo("client-2"), clientInfo("client-10"), clientInfo("client-1")};
  fc.failures.emplace("list-clients", base::Error("fake: clients"));
  TestRun t(&fc);
  EXPECT_FALSE(t.r.view.clients());
  fc.failures.erase("list-clients");
  auto cls = t.r.view.clients();
  ASSERT_TRUE(cls);
  std::vector<std::string> ids;
  for (const auto& c : *cls) ids.push_back(c.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"client-1", "client-10", "client-2"}));
}

TEST(TmuxRun, SessionCreatedIsTheEarliestStart) {
  panes::testing::FakePanes fc;
  fc.windows = {window(0, "a"), window(1, "b"), window(2, "c")};
  fc.windows[0].StartedAt = base::SysTime{} + std::chrono::seconds(1700000500);
  fc.windows[1].StartedAt = base::SysTime{} + std::chrono::seconds(1700000100);
  fc.windows[1].Hidden = true;
  TestRun t(&fc);
  EXPECT_EQ(t.r.view.sessionCreated(t.r.now()), "1700000100");

  panes::testing::FakePanes empty;
  TestRun u(&empty);
  u.r.now = [] { return base::SysTime{} + std::chrono::seconds(1800000000); };
  EXPECT_EQ(u.r.view.sessionCreated(u.r.now()), "1800000000");
}

TEST(TmuxRun, HostAndUserNames) {
  panes::testing::FakePanes fc;
  TestRun t(&fc);
  t.r.view.setHostname(std::nullopt);
  std::string h = systemHostName();
  EXPECT_EQ(t.r.view.hostname(), h.empty() ? "localhost" : h);
  EXPECT_EQ(accountBaseName("DOMAIN\\alice"), "alice");
  EXPECT_EQ(accountBaseName("a/b\\carol"), "carol");
  EXPECT_EQ(accountBaseName("dave"), "dave");
  EXPECT_FALSE(userName().empty());
}

}  // namespace
}  // namespace halvorn::shims
