// The one-pass process list against each job's own list, with sh as the jobs' programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "panes/model/proctable.h"
#include "pty/pty.h"

namespace halvorn::panes {
namespace {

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
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !settled() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(settled());

  auto snap = procSnapshot::take();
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
  }
  EXPECT_FALSE(snap.jobPids(0)) << "a program not running has no job in the snapshot";
  for (auto& j : jobs) (void)j->Kill();
  for (auto& j : jobs) (void)j->Close();
}

}  // namespace
}  // namespace halvorn::panes
