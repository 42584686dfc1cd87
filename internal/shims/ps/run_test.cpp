#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "shims/envguard_test.h"
#include "shims/fakeclient_test.h"
#include "shims/ps/ps.h"
#include "shims/system.h"

namespace halvorn::shims {
namespace {

using Words = std::vector<std::string>;
using namespace std::chrono_literals;

panes::Proc proc(int64_t pid, int64_t ppid, int64_t window, std::string args, int startSecs) {
  panes::Proc p;
  p.PID = pid;
  p.PPID = ppid;
  p.Window = window;
  p.TTY = "/dev/pty/tandrel-" + std::to_string(window);
  p.Args = std::move(args);
  p.StartedAt = std::chrono::system_clock::now() - std::chrono::seconds(1000 - startSecs);
  return p;
}

struct RunResult {
  int status;
  std::string out, err;
  int writes;
};

RunResult run(panes::Client* c, Words args) {
  StringOutput out, err;
  int status = RunPs(c, args, out, err);
  return {status, out.text, err.text, out.writes};
}

class PsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    host.windows = {window(0, "zero"), window(1, "one"), window(2, "two")};
    host.procs = {proc(100, 1, 0, "bash", 1), proc(101, 100, 0, "sleep 300", 2),
                  proc(200, 1, 1, "bash", 3), proc(300, 1, 2, "bash --login", 4),
                  proc(301, 300, 2, "cat", 5)};
  }
  panes::testing::FakePanes host;  // with a process table of the test's
};

// The PIDs of the rows printed, the header line left out.
std::string pidsOf(const std::string& out) {
  std::vector<std::string> pids;
  auto lines = base::SplitN(out, "\n", 0);
  for (size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty()) pids.push_back(base::Fields(lines[i])[0]);
  return base::Join(pids, ",");
}

TEST_F(PsRun, SelectionFollowsTheOptions) {
  struct SelectCase {
    Words args;
    const char* window;
    int status;
    std::string pids;
  };
  const SelectCase cases[] = {
      {{}, nullptr, 0, "100,101,200,300,301"},
      {{}, "2", 0, "300,301"},
      {{}, "7", 1, ""},
      {{"-e"}, "2", 0, "100,101,200,300,301"},
      {{"-p", "101,300"}, "2", 0, "101,300"},
      {{"p", "101"}, nullptr, 0, "101"},
      {{"101"}, nullptr, 0, "101"},
      {{"-p", "999"}, nullptr, 1, ""},
      {{"--ppid", "100,300"}, "0", 0, "101,301"},
      {{"--ppid="}, "0", 1, ""},
      {{"-C", "cat"}, nullptr, 0, "301"},
      {{"-t", "/dev/pty/tandrel-1"}, "0", 0, "200"},
      {{"-t", "pty/tandrel-1", "-p", "101"}, "0", 0, "101,200"},
  };
  for (const auto& c : cases) {
    EnvGuard env("TANDREL_WINDOW", c.window);
    auto r = run(&host, c.args);
    std::string what = base::Join(c.args, " ") + " window=" + (c.window ? c.window : "-");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(pidsOf(r.out), c.pids) << what;
    EXPECT_TRUE(r.out.starts_with("    PID TTY          TIME CMD\n")) << what << r.out;
    EXPECT_EQ(r.err, "") << what;
  }
}

TEST_F(PsRun, FailuresPrintWhatPsPrints) {
  EnvGuard env("TANDREL_WINDOW", nullptr);
  auto none = run(nullptr, {"-ef"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out + none.err, "");

  host.failures.emplace("ps", base::Error("lost"));
  auto lost = run(&host, {});
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.out + lost.err, "");
  host.failures.erase("ps");

  auto bad = run(&host, {"-o", "foo"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "error: unknown user-defined format specifier \"foo\"\n" + std::string(kPsUsage));

  // An option error comes first, even without a pane host.
  EXPECT_EQ(run(nullptr, {"-Q"}).err, "error: unsupported SysV option\n" + std::string(kPsUsage));
}

TEST_F(PsRun, UnknownTerminalIsAnErrorUnlessAWindowHasIt) {
  EnvGuard env("TANDREL_WINDOW", nullptr);
  auto missing = run(&host, {"-t", "pty/tandrel-9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "error: TTY could not be found\n" + std::string(kPsUsage));

  // A hidden window whose processes are gone still has its terminal.
  auto hidden = window(9, "hidden");
  hidden.Hidden = true;
  host.windows.push_back(hidden);
  auto quiet = run(&host, {"-t", "/dev/pty/tandrel-9"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "    PID TTY          TIME CMD\n");
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(ttyOfAWindow(host, {"pty/tandrel-9"}));
  EXPECT_FALSE(ttyOfAWindow(host, {"pty/tandrel-8"}));
}

TEST_F(PsRun, DefaultSetsAndLayout) {
  EnvGuard env("TANDREL_WINDOW", "2");
  std::string user = psFirstChars(userName(), 8);
  std::string u8 = user + std::string(8 - base::RuneCount(user), ' ');
  struct LayoutCase {
    Words args;
    std::string want;
  };
  const LayoutCase cases[] = {
      {{},
       "    PID TTY          TIME CMD\n"
       "    300 pty/tandrel-2 00:00:00 bash\n"
       "    301 pty/tandrel-2 00:00:00 cat\n"},
      {{"-f"},
       "UID          PID    PPID  C STIME TTY          TIME CMD\n" + u8 + "     300       1  0 " +
           psShortStart(host.procs[3].StartedAt, host.procs[3].StartedAt) +
           " pty/tandrel-2 00:00:00 bash --login\n" + u8 + "     301     300  0 " +
           psShortStart(host.procs[4].StartedAt, host.procs[4].StartedAt) +
           " pty/tandrel-2 00:00:00 cat\n"},
      {{"x"},
       "    PID TT       STAT     TIME COMMAND\n"
       "    100 pty/tandrel-0 Ss   00:00:00 bash\n"
       "    101 pty/tandrel-0 S+   00:00:00 sleep 300\n"
       "    200 pty/tandrel-1 Ss+  00:00:00 bash\n"
       "    300 pty/tandrel-2 Ss   00:00:00 bash --login\n"
       "    301 pty/tandrel-2 S+   00:00:00 cat\n"},
      {{"u", "p", "301"},
       "USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n" + u8 +
           "     301  0.0  0.0      0     0 pty/tandrel-2 S+   " +
           psShortStart(host.procs[4].StartedAt, host.procs[4].StartedAt) + "   0:00 cat\n"},
      {{"-o", "pid=,comm="}, "    300 bash\n    301 cat\n"},
      {{"--no-headers", "-o", "tpgid,pgid,ppid"},
       "    301     300       1\n    301     301     300\n"},
      {{"-o", "pid=Process,s,nlwp,wchan,uid"},
       "Process S NLWP WCHAN    UID\n    300 S    1 -       1000\n    301 S    1 -       1000\n"},
  };
  for (const auto& c : cases) {
    auto r = run(&host, c.args);
    EXPECT_EQ(r.out, c.want) << base::Join(c.args, " ");
    EXPECT_EQ(r.writes, 1) << base::Join(c.args, " ");
  }
}

}  // namespace
}  // namespace halvorn::shims
