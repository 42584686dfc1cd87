#include "panes/model/proctable.h"

#include <gtest/gtest.h>

#include <chrono>

namespace halvorn::panes {
namespace {

base::SysTime at(int s) { return base::SysTime(std::chrono::seconds(1000 + s)); }

struct Row {
  int64_t pid;
  const char* exe;
  bool fg;
};

// Runs buildTable for window 2 with main pid 10 and compares (pid, exe, foreground) in order.
void expectRows(const std::vector<ProcInfo>& procs, const std::vector<Row>& want,
                const char* what) {
  auto rows = buildTable(2, "/dev/pty/tandrel-5", 10, procs);
  ASSERT_EQ(rows.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].PID, want[i].pid) << what << " row " << i;
    EXPECT_EQ(rows[i].Exe, want[i].exe) << what << " row " << i;
    EXPECT_EQ(rows[i].Foreground, want[i].fg) << what << " row " << i;
    EXPECT_EQ(rows[i].Window, 2) << what;
    EXPECT_EQ(rows[i].TTY, "/dev/pty/tandrel-5") << what;
  }
}

ProcInfo p(int64_t pid, int64_t ppid, const char* exe, int start) {
  return ProcInfo{pid, ppid, exe, exe, at(start)};
}

TEST(ProcTable, ForegroundChoice) {
  expectRows({p(10, 1, "bash", 0), p(11, 10, "node", 1), p(12, 11, "git", 2)},
             {{10, "bash", false}, {11, "node", true}, {12, "git", true}}, "bash>node>git");
  expectRows({p(10, 1, "node", 0), p(11, 10, "git", 1)}, {{10, "node", true}, {11, "git", true}},
             "program is node");
  expectRows({p(10, 1, "bash", 0)}, {{10, "bash", true}}, "only bash");
  expectRows({p(10, 1, "bash", 0), p(12, 10, "less", 2), p(11, 10, "vim", 1)},
             {{10, "bash", false}, {11, "vim", false}, {12, "less", true}}, "later child wins");
  expectRows({p(10, 1, "bash", 0), p(11, 10, "bash", 1), p(12, 11, "vim", 2)},
             {{10, "bash", false}, {11, "bash", false}, {12, "vim", true}}, "shells all the way");
  expectRows({p(10, 1, "bash", 0), p(11, 10, "bash", 1)}, {{10, "bash", false}, {11, "bash", true}},
             "latest shell when no other");
  expectRows({p(10, 1, "bash", 0), p(11, 10, "node", 1), p(12, 11, "sh", 2), p(13, 12, "cat", 3)},
             {{10, "bash", false}, {11, "node", true}, {12, "sh", true}, {13, "cat", true}},
             "a non-shell ancestor disqualifies cat; node wins with its descendants");
}

TEST(ProcTable, TreeShape) {
  expectRows({p(5, 1, "conhost", 0), p(10, 5, "bash", 1), p(11, 5, "node", 2)},
             {{10, "bash", false}, {11, "node", true}}, "console hosts are never listed");
  expectRows({p(20, 99, "sleep", 0), p(10, 1, "bash", 5)},
             {{10, "bash", false}, {20, "sleep", true}},
             "the program leads even when another root started earlier");
  expectRows({p(11, 10, "vim", 1), p(12, 10, "vim", 1)}, {{11, "vim", true}, {12, "vim", false}},
             "equal starts order by pid; without the program the first root is the candidate");
  EXPECT_TRUE(buildTable(0, "t", 10, {}).empty());
  EXPECT_TRUE(buildTable(0, "t", 10, {p(5, 1, "OpenConsole", 0)}).empty());
  EXPECT_TRUE(buildTable(0, "t", 10, {p(11, 12, "a", 0), p(12, 11, "b", 0)}).empty())
      << "a cycle of stale parents has no root";
}

}  // namespace
}  // namespace halvorn::panes
