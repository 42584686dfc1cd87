#include <gtest/gtest.h>

#include <map>

#include "shims/ps/ps.h"
#include "shims/envguard_test.h"

namespace halvorn::shims {
namespace {

using namespace std::chrono_literals;

const base::SysTime kT0 = base::SysTime(std::chrono::seconds(1765000000));

panes::Proc proc(int64_t pid, int64_t ppid, int64_t window, std::string args, base::SysTime start,
                 bool fg = false, std::string exe = "") {
  panes::Proc p;
  p.PID = pid;
  p.PPID = ppid;
  p.Window = window;
  p.TTY = "/dev/pty/tandrel-" + std::to_string(window);
  p.Args = std::move(args);
  p.Exe = std::move(exe);
  p.StartedAt = start;
  p.Foreground = fg;
  return p;
}

struct Shown {
  std::string stat;
  int64_t pgid, tpgid;
};

std::map<int64_t, Shown> byPid(const std::vector<PsProc>& rows) {
  std::map<int64_t, Shown> out;
  for (const auto& r : rows) out[r.p.PID] = {r.stat, r.pgid, r.tpgid};
  return out;
}

void expectRows(const std::vector<PsProc>& rows, const std::map<int64_t, Shown>& want) {
  auto got = byPid(rows);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [pid, w] : want) {
    EXPECT_EQ(got[pid].stat, w.stat) << pid;
    EXPECT_EQ(got[pid].pgid, w.pgid) << pid;
    EXPECT_EQ(got[pid].tpgid, w.tpgid) << pid;
  }
}

TEST(PsRows, NormArgsTidiesWindowsCommandLines) {
  struct ArgsCase {
    std::string line, name, want;
  };
  const ArgsCase cases[] = {
      {R"("C:\Program Files\Git\bin\bash.exe" --login -i)", "bash", "bash --login -i"},
      {R"(C:\Program Files\nodejs\node.exe C:\Users\a\cli.js --flag "x y")", "node",
       R"(node C:\Users\a\cli.js --flag "x y")"},
      {R"(C:\Program Files\nodejs\node C:\x.js)", "node", R"(node C:\x.js)"},
      {R"(C:\Windows\System32\CMD.EXE /c dir)", "cmd", "CMD /c dir"},
      {"node.exe server.js", "node", "node server.js"},
      {"  sleep\t 300  ", "sleep", "sleep 300"},
      {"/usr/bin/python3 -u x.py", "", "python3 -u x.py"},
      {R"("C:\unclosed\tool.bat arg)", "tool", "tool.bat arg"},
      {R"("" rest)", "name", "name rest"},
      {"", "bash", "bash"},
      {"   ", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normArgs(c.line, c.name), c.want) << c.line;
}

TEST(PsRows, ExeOfPrefersTheExecutablePath) {
  struct ExeCase {
    std::string exe, args, want;
  };
  const ExeCase cases[] = {
      {R"(C:\Program Files\Git\bin\bash.exe)", "ignored", "bash"},
      {"/usr/bin/sleep", "", "sleep"},
      {"Tool.CMD", "", "Tool"},
      {"a.exe.exe", "", "a.exe"},
      {"", "-bash --login", "bash"},
      {"", R"("C:\tools\My Tool.exe" -x)", "My"},
      {"", "", "?"},
      {"", "-", "?"},
  };
  for (const auto& c : cases) {
    panes::Proc p;
    p.Exe = c.exe;
    p.Args = c.args;
    EXPECT_EQ(exeOf(p), c.want) << c.exe << " | " << c.args;
  }
}

TEST(PsRows, ShellRunningAProgramLeadsAndTheProgramHoldsTheTerminal) {
  std::vector<panes::Proc> table = {
      proc(10, 1, 0, R"("C:\Program Files\Git\bin\bash.exe" --login -i)", kT0, false,
           R"(C:\Program Files\Git\bin\bash.exe)"),
      proc(11, 10, 0, R"(C:\Program Files\nodejs\node.exe C:\cli.js)", kT0 + 1s, false,
           R"(C:\Program Files\nodejs\node.exe)"),
      proc(12, 10, 0, "conhost.exe 0x4", kT0 + 2s, false, "conhost.exe"),
      proc(13, 1, 0, "OpenConsole.exe", kT0 + 2s, false, "OpenConsole.exe"),
  };
  auto rows = buildRows(table);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].args, "bash --login -i");
  EXPECT_EQ(rows[1].args, R"(node C:\cli.js)");
  EXPECT_EQ(rows[1].tty, "pty/tandrel-0");
  expectRows(rows, {{10, {"Ss", 10, 11}}, {11, {"S+", 11, 11}}});
}

TEST(PsRows, ForegroundGroupsAndLeaders) {
  struct GroupCase {
    const char* what;
    std::vector<panes::Proc> table;
    std::map<int64_t, Shown> want;
  };
  const GroupCase cases[] = {
      {"a lone shell is leader and foreground", {proc(5, 1, 2, "bash", kT0)}, {{5, {"Ss+", 5, 5}}}},
      {"the walk takes the shell's last child and its descendants",
       {proc(20, 1, 0, "bash", kT0), proc(21, 20, 0, "sleep 500", kT0 + 1s),
        proc(22, 20, 0, "vim notes", kT0 + 2s), proc(23, 22, 0, "git status", kT0 + 3s)},
       {{20, {"Ss", 20, 22}}, {21, {"S", 21, 22}}, {22, {"S+", 22, 22}}, {23, {"S+", 22, 22}}}},
      {"the walk goes through nested shells",
       {proc(30, 1, 0, "bash", kT0), proc(31, 30, 0, "sh -c make", kT0 + 1s),
        proc(32, 31, 0, "make", kT0 + 2s)},
       {{30, {"Ss", 30, 32}}, {31, {"S", 31, 32}}, {32, {"S+", 32, 32}}}},
      {"foreground flags win over the walk",
       {proc(40, 1, 0, "bash", kT0), proc(41, 40, 0, "sleep 9", kT0 + 1s, true),
        proc(42, 41, 0, "cat", kT0 + 2s, true), proc(43, 40, 0, "top", kT0 + 3s)},
       {{40, {"Ss", 40, 41}}, {41, {"S+", 41, 41}}, {42, {"S+", 41, 41}}, {43, {"S", 43, 41}}}},
      {"windows are grouped apart",
       {proc(50, 1, 0, "bash", kT0), proc(60, 1, 1, "bash", kT0), proc(61, 60, 1, "less", kT0)},
       {{50, {"Ss+", 50, 50}}, {60, {"Ss", 60, 61}}, {61, {"S+", 61, 61}}}},
      {"a parent loop has no leader and no foreground",
       {proc(70, 71, 0, "bash", kT0), proc(71, 70, 0, "bash", kT0 + 1s)},
       {{70, {"S", 70, -1}}, {71, {"S", 71, -1}}}},
      {"its own parent leads",
       {proc(80, 80, 0, "bash", kT0), proc(81, 80, 0, "sleep 1", kT0 + 1s)},
       {{80, {"Ss", 80, 81}}, {81, {"S+", 81, 81}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectRows(buildRows(c.table), c.want);
  }
}

TEST(PsRows, WithoutATerminalARowReadsQuestionMarkAndS) {
  auto p = proc(90, 1, 0, "daemon", kT0);
  p.TTY = "";
  auto rows = buildRows({p});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tty, "?");
  EXPECT_EQ(rows[0].stat, "S");
  EXPECT_EQ(rows[0].tpgid, -1);
}

TEST(PsRows, OrderIsStartTimeThenPid) {
  auto rows = buildRows({proc(9, 1, 0, "c", kT0 + 5s), proc(7, 1, 0, "b", kT0),
                         proc(3, 1, 0, "a", kT0), proc(4, 1, 0, "z", {})});
  std::vector<int64_t> pids;
  for (const auto& r : rows) pids.push_back(r.p.PID);
  EXPECT_EQ(pids, (std::vector<int64_t>{4, 3, 7, 9}));
}

// Every case in UTC.
class LocalZone : public ::testing::Test {
 private:
  ZoneGuard utc_{"UTC"};
};

TEST_F(LocalZone, StartTimesRenderAsPsDoes) {
  // Tuesday 2026-12-01 09:05:07 UTC.
  const base::SysTime start = base::SysTime(std::chrono::seconds(1796115907));
  struct ElapsedCase {
    std::chrono::seconds ago;
    std::string want;
  };
  const ElapsedCase elapsed[] = {
      {90061s, "1-01:01:01"}, {3725s, "01:02:05"}, {65s, "01:05"}, {0s, "00:00"}, {-5s, "00:00"}};
  for (const auto& c : elapsed) EXPECT_EQ(psElapsed(start, start + c.ago), c.want) << c.want;
  EXPECT_EQ(psElapsed({}, start), "00:00");

  EXPECT_EQ(psShortStart(start, start + 24h), "09:05");
  EXPECT_EQ(psShortStart(start, start + 24h + 1s), "Dec01");
  EXPECT_EQ(psShortStart({}, start), "00:00");
  EXPECT_EQ(psFullStart(start), "Tue Dec  1 09:05:07 2026");
  EXPECT_EQ(psFullStart({}), "-");
  EXPECT_EQ(psStartOfDay(start), "09:05:07");
  EXPECT_EQ(psStartOfDay({}), "-");
}

TEST(PsRows, RowsAreLaidOutInCharacters) {
  std::vector<PsColumn> cols = {*psColumn("pid"), *psColumn("comm"), *psColumn("fname"),
                                *psColumn("args")};
  EXPECT_EQ(writeRow(cols, {"PID", "COMMAND", "COMMAND", "COMMAND"}),
            "    PID COMMAND         COMMAND  COMMAND\n");
  EXPECT_EQ(writeRow(cols, {"12345678", "éééé", "x", "a  "}),
            "12345678 éééé            x        a  \n");
  PsProc r;
  r.comm = "abcdefghijklmnopqrsé";
  r.args = std::string(40, 'a');
  PsContext ctx;
  EXPECT_EQ(psColumn("comm")->val(r, ctx), "abcdefghijklmno");
  EXPECT_EQ(psColumn("ucmd")->val(r, ctx), "abcdefghijklmno");
  EXPECT_EQ(psColumn("fname")->val(r, ctx), "abcdefgh");
  EXPECT_EQ(psColumn("args")->val(r, ctx), r.args);
  r.comm = "ééééééééééééééééé";
  EXPECT_EQ(psColumn("comm")->val(r, ctx), "ééééééééééééééé");
}

}  // namespace
}  // namespace halvorn::shims
