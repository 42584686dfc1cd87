#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "base/eventually_test.h"
#include "winutil/treetest.h"
#include "winutil/winutil.h"

namespace halvorn::winutil {
namespace {

using namespace std::chrono_literals;

// A process that left its session and one more level below: kill and close must reach both.
constexpr const char* kTreeScript = "setsid sh -c 'sleep 300 & sleep 300' & sleep 300 & wait";

using treetest::Running;

bool allGone(const std::vector<int64_t>& pids) { return treetest::AllGone(pids, 20s); }

std::string comm(int64_t pid) {
  int fd = open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n) - 1) : "";
}

// Waits until the job holds `sleeps` sleep processes and returns every process it holds.
std::vector<int64_t> waitForTree(const Job& job, long sleeps) {
  std::vector<int64_t> pids;
  base::Eventually(
      [&] {
        pids = job.Pids();
        return std::count_if(pids.begin(), pids.end(),
                             [](int64_t p) { return comm(p) == "sleep"; }) == sleeps;
      },
      20s);
  return pids;
}

std::unique_ptr<Job> startSh(const std::string& script, int out = -1) {
  Command cmd{.Path = "/bin/sh", .Argv = {"sh", "-c", script}, .Stdout = out};
  auto job = Job::Start(cmd);
  EXPECT_TRUE(job) << job.error().Message();
  return job ? std::move(*job) : nullptr;
}

TEST(Job, WaitReturnsTheExitCode) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", -SIGTERM}};
  for (const auto& c : cases) {
    auto job = startSh(c.script);
    ASSERT_TRUE(job);
    auto code = job->Wait();
    ASSERT_TRUE(code) << c.script;
    EXPECT_EQ(*code, c.code) << c.script;
    EXPECT_EQ(*job->Wait(), c.code) << "a second Wait gives the same code";
  }
}

// What the pipe's read end `fd` gives until its last writer closes; closes it.
std::string drain(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fd);
  return out;
}

bool readableWithin(intptr_t fd, int ms) {
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST(Job, TryWaitAnswersAtOnceAndTheHandleTellsWhenToAsk) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  auto job =
      Job::Start({.Path = "/bin/sh", .Argv = {"sh", "-c", "read x; exit 4"}, .Stdin = in[0]});
  close(in[0]);
  ASSERT_TRUE(job) << job.error().Message();
  auto running = (*job)->TryWait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  EXPECT_FALSE(readableWithin((*job)->WaitHandle(), 0));
  ASSERT_EQ(write(in[1], "go\n", 3), 3);
  close(in[1]);
  ASSERT_TRUE(readableWithin((*job)->WaitHandle(), 20000));
  auto ended = (*job)->TryWait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, std::optional<int>(4));
  EXPECT_EQ(*(*job)->Wait(), 4) << "Wait gives the code TryWait saw";
  // Nothing of the tree is left, so there is nothing to end, whether the keeper is still there
  // or has already gone.
  EXPECT_TRUE((*job)->Kill());
  EXPECT_TRUE((*job)->Close());
}

TEST(Job, StartFailuresNameTheProgramOrFolder) {
  struct Case {
    Command cmd;
    std::string text;
  } cases[] = {
      {{.Path = "/nonexistent/prog", .Argv = {"prog"}},
       "fork/exec /nonexistent/prog: No such file or directory"},
      {{.Path = "/bin/sh", .Argv = {"sh"}, .Dir = "/nonexistent/dir"},
       "chdir /nonexistent/dir: No such file or directory"},
      {{.Path = "/bin/sh", .Argv = {}}, "job: no command"},
  };
  for (const auto& c : cases) {
    auto job = Job::Start(c.cmd);
    ASSERT_FALSE(job) << c.text;
    EXPECT_EQ(job.error().Message(), c.text);
  }
}

TEST(Job, ProgramGetsStreamsEnvironmentAndFolder) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  Command cmd{.Path = "/bin/sh",
              .Argv = {"sh", "-c", "echo \"$FOO\"; pwd; echo err >&2"},
              .Env = std::vector<std::string>{"FOO=bar baz"},
              .Dir = "/tmp",
              .Stdout = p[1],
              .Stderr = p[1]};
  auto job = Job::Start(cmd);
  ASSERT_TRUE(job) << job.error().Message();
  close(p[1]);
  std::string out = drain(p[0]);
  EXPECT_EQ(out, "bar baz\n/tmp\nerr\n");
  EXPECT_EQ(*(*job)->Wait(), 0);
}

// Whatever the owner ignores, blocks or holds open, the program starts with default signal
// handling, nothing blocked and only its three streams.
TEST(Job, ProgramStartsWithNothingOfTheOwnersOrTheKeepers) {
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ign, &old), 0);
  sigset_t usr2, oldMask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &oldMask), 0);
  int held = open("/dev/null", O_RDONLY);  // not close-on-exec
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  auto job = Job::Start({.Path = "/bin/sh",
                         .Argv = {"sh", "-c",
                                  "ls /proc/$$/fd; exec grep -E '^Sig(Blk|Ign)' "
                                  "/proc/self/status"},
                         .Stdout = p[1]});
  sigaction(SIGUSR1, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  close(held);
  ASSERT_TRUE(job) << job.error().Message();
  close(p[1]);
  std::string out = drain(p[0]);
  EXPECT_EQ(out, "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  EXPECT_EQ(*(*job)->Wait(), 0);
}

TEST(Job, KillEndsTheWholeTreeSetsidIncluded) {
  auto job = startSh(kTreeScript);
  ASSERT_TRUE(job);
  auto pids = waitForTree(*job, 3);
  ASSERT_GE(pids.size(), 4u) << "sh, the setsid shell and three sleeps";
  ASSERT_TRUE(job->Kill());
  EXPECT_EQ(*job->Wait(), -SIGKILL);
  EXPECT_TRUE(allGone(pids));
  EXPECT_TRUE(job->Pids().empty());
}

TEST(Job, CloseEndsWhatTheProgramLeftBehind) {
  // The program itself exits at once; its setsid grandchild stays until the job closes.
  auto job = startSh("setsid sh -c 'sleep 300 & sleep 300' & exit 5");
  ASSERT_TRUE(job);
  EXPECT_EQ(*job->Wait(), 5);
  auto pids = waitForTree(*job, 2);
  ASSERT_GE(pids.size(), 3u) << "the setsid shell and two sleeps";
  for (auto pid : pids) EXPECT_TRUE(Running(pid));
  ASSERT_TRUE(job->Close());
  EXPECT_TRUE(allGone(pids));
  EXPECT_TRUE(job->Close()) << "a second Close does nothing";
}

TEST(Job, TimeOutEndsTheWholeTree) {
  auto job = startSh(kTreeScript);
  ASSERT_TRUE(job);
  auto pids = waitForTree(*job, 3);
  ASSERT_GE(pids.size(), 4u);
  auto code = job->Wait(base::Context::Background().WithTimeout(200ms));
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().Is(base::ErrDeadlineExceeded));
  EXPECT_TRUE(allGone(pids));
}

TEST(Job, OwnerKilledWithSigkillLeavesNoProcess) {
  auto owner = treetest::KillOwner([](int fd) {
    auto job = Job::Start({.Path = "/bin/sh", .Argv = {"sh", "-c", kTreeScript}});
    if (!job) _exit(1);
    auto pids = waitForTree(**job, 3);
    for (auto pid : pids) dprintf(fd, "%lld\n", static_cast<long long>(pid));
    close(fd);
    pause();
    _exit(0);
  });
  ASSERT_TRUE(owner.pids.size() >= 4 && owner.allRan) << owner.text;
  EXPECT_TRUE(allGone(owner.pids));
}

}  // namespace
}  // namespace halvorn::winutil
