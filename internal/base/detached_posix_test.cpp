#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/children_posix_test.h"
#include "base/detached.h"
#include "base/eventually_test.h"
#include "base/tempdir_test.h"

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeScript(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// Waits until `path` exists (the program renames its report into place), at most 10 s.
std::string waitForFile(const std::string& path) {
  Eventually([&] { return ::access(path.c_str(), F_OK) == 0; }, 10s);
  return readFile(path);
}

// Reports its arguments, session, inherited descriptors and signal state.
constexpr const char* kReporter = R"(#!/usr/bin/python3
import os, sys
out = sys.argv[1]
with open(out + ".tmp", "w") as f:
    for a in sys.argv[2:]:
        f.write("arg:" + a + "\n")
    f.write("sid:%d\n" % os.getsid(0))
    f.write("stdio:%s\n" % " ".join(os.readlink("/proc/self/fd/%d" % n) for n in range(3)))
    f.write("fd50:%s\n" % os.path.exists("/proc/self/fd/50"))
    for line in open("/proc/self/status"):
        if line.startswith(("SigBlk", "SigIgn")):
            f.write(line)
os.rename(out + ".tmp", out)
)";

// A private folder for each test's programs and their reports.
class StartDetachedTest : public ::testing::Test {
 protected:
  const TempDir folder_{"halvorn-detached"};
  const std::string dir_ = folder_.Path();
};

TEST_F(StartDetachedTest, RunsInOwnSessionWithCleanDescriptorsAndSignals) {
  // A descriptor without close-on-exec, a blocked and an ignored signal must not reach it.
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::dup2(devNull, 50), 50);
  ::close(devNull);
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  auto oldUsr1 = ::signal(SIGUSR1, SIG_IGN);

  std::string out = dir_ + "/out";
  std::string program = dir_ + "/prog";
  writeScript(program, kReporter, 0700);
  auto st = StartDetached({program, out, "a b", "$(id)", "'\"", ""});

  ::signal(SIGUSR1, oldUsr1);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(50);
  ASSERT_TRUE(st) << st.error().Message();

  std::vector<std::string> lines;
  std::istringstream text(waitForFile(out));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"arg:a b", "arg:$(id)", "arg:'\"", "arg:"}));
  ASSERT_TRUE(lines[4].starts_with("sid:"));
  int sid = std::atoi(lines[4].c_str() + 4);
  EXPECT_GT(sid, 0);
  EXPECT_NE(sid, ::getsid(0));
  EXPECT_EQ(lines[5], "stdio:/dev/null /dev/null /dev/null");
  EXPECT_EQ(lines[6], "fd50:False");
  EXPECT_EQ(lines[7], "SigBlk:\t0000000000000000");
  ASSERT_TRUE(lines[8].starts_with("SigIgn:\t"));
  unsigned long long ignored = std::stoull(lines[8].substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGUSR1 - 1)), 0u) << lines[8];
  EXPECT_EQ(OwnChildren(), std::vector<int>{});
}

TEST_F(StartDetachedTest, StartFailuresAreReported) {
  std::string notExec = dir_ + "/not-executable";
  writeScript(notExec, "#!/bin/sh\nexit 0\n", 0600);
  std::string nonexistent = dir_ + "/missing";
  struct Case {
    std::string program;
    std::string want;
  } cases[] = {
      {"halvorn-no-such-program",
       "exec: \"halvorn-no-such-program\": executable file not found in $PATH"},
      {nonexistent, "fork/exec " + nonexistent + ": No such file or directory"},
      {notExec, "fork/exec " + notExec + ": Permission denied"},
  };
  for (const auto& c : cases) {
    auto st = StartDetached({c.program});
    ASSERT_FALSE(st) << c.program;
    EXPECT_EQ(st.error().Message(), c.want);
  }
  EXPECT_FALSE(StartDetached({}));
  EXPECT_EQ(OwnChildren(), std::vector<int>{});
}

}  // namespace
}  // namespace halvorn::base
