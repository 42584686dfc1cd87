#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/eventually_test.h"
#include "base/procfile.h"
#include "hostexec/runner.h"
#include "hostexec/testdirs.h"

namespace halvorn::hostexec {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const EnvList kEnv{"PATH=/usr/bin:/bin"};

ProcResult sh(Holder holder, const std::string& script, Duration timeout = 20s,
              std::optional<std::string> input = std::nullopt, const std::string& folder = "") {
  return runProc(ProcSpec{"/bin/sh", {"-c", script}, kEnv, folder, std::move(input), timeout},
                 holder);
}

bool alive(long pid) {
  std::string stat = base::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool gone(long pid) {
  return base::Eventually([&] { return !alive(pid); }, 20s);
}

long readPid(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return pid;
}

class RunProcTest : public ::testing::TestWithParam<Holder> {};

INSTANTIATE_TEST_SUITE_P(Holders, RunProcTest, ::testing::Values(Holder::Job, Holder::ProcessGroup),
                         [](const auto& info) {
                           return info.param == Holder::Job ? "Job" : "ProcessGroup";
                         });

TEST_P(RunProcTest, OutputsAndExitCodes) {
  struct Case {
    std::string script;
    int code;
    std::string out, err;
  } cases[] = {
      {"echo out; echo err >&2", 0, "out\n", "err\n"},
      {"printf 'a\\0b'; exit 3", 3, std::string("a\0b", 3), ""},
      {"kill -9 $$", -1, "", ""},
      {"exec 1>&- 2>&-; exit 7", 7, "", ""},
      {"pwd; echo \"$PATH\"", 0, fs::current_path().string() + "\n/usr/bin:/bin\n", ""},
  };
  for (const auto& c : cases) {
    ProcResult r = sh(GetParam(), c.script);
    EXPECT_EQ(r.ExitCode, c.code) << c.script;
    EXPECT_EQ(r.Stdout, c.out) << c.script;
    EXPECT_EQ(r.Stderr, c.err) << c.script;
    EXPECT_FALSE(r.TimedOut) << c.script;
  }
  std::string dir = testing::TempDir();
  EXPECT_EQ(sh(GetParam(), "pwd", 20s, std::nullopt, dir).Stdout, dir + "\n");
}

TEST_P(RunProcTest, StartFailuresAre127) {
  ProcResult r = runProc(ProcSpec{"/nonexistent/prog", {}, kEnv, "", std::nullopt, 5s}, GetParam());
  EXPECT_EQ(r.ExitCode, 127);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_TRUE(r.Stderr.starts_with("/nonexistent/prog: ")) << r.Stderr;
  EXPECT_NE(r.Stderr.find("No such file or directory"), std::string::npos) << r.Stderr;
  EXPECT_FALSE(r.TimedOut);

  r = sh(GetParam(), "true", 5s, std::nullopt, "/nonexistent-folder");
  EXPECT_EQ(r.ExitCode, 127);
  EXPECT_TRUE(r.Stderr.starts_with("/bin/sh: ")) << r.Stderr;
}

TEST_P(RunProcTest, StandardInputIsFedAndSurvivesAnEarlyExit) {
  EXPECT_EQ(sh(GetParam(), "cat", 20s, std::string("line\nmore")).Stdout, "line\nmore");
  EXPECT_EQ(sh(GetParam(), "wc -c", 20s, std::string(3 << 20, 'x')).Stdout, "3145728\n");
  ProcResult r = sh(GetParam(), "exit 5", 20s, std::string(8 << 20, 'x'));
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(sh(GetParam(), "cat", 20s, std::string()).Stdout, "");
}

TEST_P(RunProcTest, EachStreamKeepsItsFirst64MiB) {
  ProcResult r = sh(GetParam(),
                    "head -c 70000000 /dev/zero | tr '\\0' o; head -c 70000000 /dev/zero >&2; "
                    "echo done >&2",
                    300s);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Stdout.size(), kCaptureLimit);
  EXPECT_EQ(r.Stdout.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r.Stderr.size(), kCaptureLimit);
  EXPECT_EQ(r.Stderr.find("done"), std::string::npos);  // read past the limit and dropped
}

TEST_P(RunProcTest, TimeOutEndsTheProgramAndItsChildren) {
  std::string pidFile = testing::TempDir() + "/pid";
  auto begun = Clock::now();
  ProcResult r =
      sh(GetParam(), "echo before; sleep 300 & echo $! > " + pidFile + "; sleep 300", 200ms);
  EXPECT_GE(Clock::now() - begun, kMinimumWait);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Stdout, "before\n");
  long child = readPid(pidFile);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(child));
}

TEST_P(RunProcTest, BackgroundChildIsEndedWithTheRun) {
  std::string pidFile = testing::TempDir() + "/pid";
  ProcResult r = sh(GetParam(), "sleep 300 >/dev/null 2>&1 & echo $! > " + pidFile, 20s);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0);
  long child = readPid(pidFile);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(child));
}

TEST_P(RunProcTest, ChildHoldingTheOutputRunsUntilTheTimeOut) {
  ProcResult r = sh(GetParam(), "sleep 300 & echo started", 1s);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0);  // the shell itself had ended well
  EXPECT_EQ(r.Stdout, "started\n");
}

TEST(RunProcJobTest, TimeOutEndsChildrenThatLeftTheSession) {
  std::string pidFile = testing::TempDir() + "/pid";
  ProcResult r = sh(Holder::Job, "setsid sleep 300 & echo $! > " + pidFile + "; sleep 300", 1s);
  EXPECT_TRUE(r.TimedOut);
  long child = readPid(pidFile);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(child));
}

}  // namespace
}  // namespace halvorn::hostexec
