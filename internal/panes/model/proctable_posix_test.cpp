// The one-pass process list against each job's own list, with sh as the jobs' programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "base/eventually_test.h"
#include "base/tempdir_test.h"
#include "panes/model/proctable.h"
#include "pty/pty.h"

namespace halvorn::panes {
namespace {

using namespace std::chrono_literals;

// How long a test waits for the jobs' programs to start and change: far more than they need, so
// only a fault runs it out.
constexpr auto kWait = 30s;

base::SysTime at(int s) { return base::SysTime(std::chrono::seconds(1000 + s)); }

std::vector<int64_t> sorted(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One snapshot answers for every window what each window's own scan of its job answers: two
// jobs side by side, each with a child and a grandchild that left the session.
TEST(ProcSnapshot, JobsAnswerAsTheirOwnScans) {
  std::vector<std::unique_ptr<pty::Process>> jobs;
  for (const char* tag : {"301", "302"}) {
    std::string script = std::string("setsid sh -c 'sleep ") + tag + "' & sleep " + tag + "; true";
    auto p = pty::Start({"sh", "-c", script}, "", std::vector<std::string>{"PATH=/usr/bin:/bin"},
                        "", 80, 24);
    ASSERT_TRUE(p) << p.error().Message();
    jobs.push_back(std::move(*p));
  }
  // Both sleeps of each job running: sh, its sleep, and the escaped sh with its sleep (the
  // escaped sh may exec its sleep instead). Until then the tree is still changing.
  auto sleepsOf = [](const std::vector<int64_t>& pids) {
    int n = 0;
    for (auto pid : pids) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "sleep") ++n;
    }
    return n;
  };
  auto settled = [&] {
    for (auto& j : jobs)
      if (sleepsOf(j->Pids()) < 2) return false;
    return true;
  };
  ASSERT_TRUE(base::Eventually(settled, kWait));

  auto snap = ProcSnapshot::take();
  for (auto& j : jobs) {
    auto pids = snap.jobPids(j->Pid());
    ASSERT_TRUE(pids);
    EXPECT_EQ(sorted(*pids), sorted(j->Pids()));
    auto procs = snap.collect(*pids, j->Pid(), at(0));
    ASSERT_EQ(procs.size(), pids->size());
    int sleeps = 0;
    for (const auto& p : procs) {
      if (p.pid == j->Pid()) {
        EXPECT_EQ(p.start, at(0)) << "the program keeps the start time it was given";
      } else {
        EXPECT_GT(p.start, at(0));
      }
      if (p.exe == "sleep") {
        ++sleeps;
        EXPECT_TRUE(p.args == "sleep 301" || p.args == "sleep 302") << p.args;
      }
    }
    EXPECT_EQ(sleeps, 2) << "the job's own sleep and the escaped one";
    auto table = buildTable(0, "t", j->Pid(), procs);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].PID, j->Pid());
    // Without command lines: the same processes, so the same table but for its Args.
    auto bare = snap.collect(*pids, j->Pid(), at(0), false);
    auto bareTable = buildTable(0, "t", j->Pid(), bare);
    ASSERT_EQ(bareTable.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(bareTable[i].PID, table[i].PID) << "row " << i;
      EXPECT_EQ(bareTable[i].Exe, table[i].Exe) << "row " << i;
      EXPECT_EQ(bareTable[i].StartedAt, table[i].StartedAt) << "row " << i;
      EXPECT_EQ(bareTable[i].Foreground, table[i].Foreground) << "row " << i;
      EXPECT_EQ(bareTable[i].Args, "") << "row " << i;
    }
  }
  EXPECT_FALSE(snap.jobPids(0)) << "a program not running has no job in the snapshot";
  for (auto& j : jobs) (void)j->Kill();
  for (auto& j : jobs) (void)j->Close();
}

std::string cmdlineOf(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command lines of the sleeps and the number of shells.
std::pair<std::vector<std::string>, int> sleepsAndShells(const std::vector<ProcInfo>& procs) {
  std::vector<std::string> sleeps;
  int shells = 0;
  for (const auto& p : procs) {
    if (p.exe == "sleep") {
      sleeps.push_back(p.args);
    } else {
      ++shells;
    }
  }
  std::sort(sleeps.begin(), sleeps.end());
  return {sleeps, shells};
}

// A look reads again only what may have changed since the last one; between two looks a job
// gains a process, loses one (left unreaped: its parent execs a program that never waits),
// has a process reparented to its keeper when its parent ends, and its program execs another.
TEST(ProcSnapshot, LooksFollowTheJobAsItChanges) {
  const base::TempDir dir("proclook");
  // The job waits on a pipe, so nothing else comes and goes while it waits.
  const std::string go = dir.Path() + "/go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  std::string script = "sleep 331 & doomed=$!; sh -c 'sleep 332 & wait' & middle=$!; read _ < " +
                       go + "; (sleep 333 &); kill $middle $doomed; wait $middle; exec sleep 334";
  auto j = pty::Start({"sh", "-c", script}, "", std::vector<std::string>{"PATH=/usr/bin:/bin"}, "",
                      80, 24);
  ASSERT_TRUE(j) << j.error().Message();
  using Seen = std::pair<std::vector<std::string>, int>;
  auto look = [&]() -> Seen {
    auto snap = ProcSnapshot::take();
    auto pids = snap.jobPids((*j)->Pid());
    if (!pids) return {};
    return sleepsAndShells(snap.collect(*pids, (*j)->Pid(), at(0)));
  };
  // A look's picture is the one asked for once every process has finished its exec (one caught
  // within it shows a bare name for a moment); a cache that kept a stale entry never gets there.
  auto settlesAt = [&](const Seen& want) {
    Seen seen;
    bool settled = base::Eventually([&] { return (seen = look()) == want; }, kWait);
    EXPECT_EQ(seen, want);
    return settled;
  };
  ASSERT_TRUE(base::Eventually([&] { return (*j)->Pids().size() == 4; }, kWait))
      << "sh, sleep, sh, sleep";
  EXPECT_TRUE(settlesAt(Seen{{"sleep 331", "sleep 332"}, 2}));

  std::ofstream(go).put('\n');
  ASSERT_TRUE(base::Eventually(
      [&] {
        return cmdlineOf((*j)->Pid()) == std::string(
                                             "sleep\0"
                                             "334\0",
                                             10) &&
               (*j)->Pids().size() == 3;
      },
      kWait));
  EXPECT_TRUE(settlesAt(Seen{{"sleep 332", "sleep 333", "sleep 334"}, 0}));
  (void)(*j)->Kill();
  (void)(*j)->Close();
}

}  // namespace
}  // namespace halvorn::panes
