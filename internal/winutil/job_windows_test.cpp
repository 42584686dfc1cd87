#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "base/cmdline.h"
#include "base/env.h"
#include "base/eventually_test.h"
#include "base/tempdir.h"
#include "base/win32.h"
#include "paths/paths.h"
#include "paths/testchild_test.h"
#include "winutil/winutil.h"

namespace halvorn::winutil {
namespace {

using namespace std::chrono_literals;

int sleeper(const std::vector<std::string>&) {
  Sleep(300000);
  return 0;
}

int exitWith(const std::vector<std::string>& args) { return static_cast<int>(std::stoul(args[0])); }

// Writes FOO and its folder to standard output, a line to standard error.
int report(const std::vector<std::string>&) {
  wchar_t dir[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, dir);
  std::string out = base::Getenv("FOO") + "\n" + base::Narrow(std::wstring_view(dir, n)) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), "err\n", 4, &written, nullptr);
  return 0;
}

// Starts two sleepers, one of them detached in a process group of its own, then waits or
// exits with the code given first. Neither gets a console, which would add a console host.
int tree(const std::vector<std::string>& args) {
  for (unsigned long flags :
       {static_cast<unsigned long>(CREATE_NO_WINDOW),
        static_cast<unsigned long>(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP)}) {
    base::ProcessStart start;
    auto argv = paths::testchild::Argv("sleeper", {});
    start.Path = argv[0];
    start.CommandLine = base::WindowsCommandLine(argv);
    start.Flags = flags;
    if (!base::StartProcess(start)) return 99;
  }
  if (args[0] == "wait") Sleep(300000);
  return std::stoi(args[0]);
}

const bool registered = paths::testchild::Register("sleeper", sleeper) &&
                        paths::testchild::Register("exit", exitWith) &&
                        paths::testchild::Register("report", report) &&
                        paths::testchild::Register("tree", tree);

Command helper(const std::string& name, const std::vector<std::string>& args) {
  auto argv = paths::testchild::Argv(name, args);
  return Command{.Path = argv[0], .Argv = argv};
}

bool running(int64_t pid) {
  base::Handle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return h.Valid() && WaitForSingleObject(h.Get(), 0) == WAIT_TIMEOUT;
}

bool allGone(const std::vector<int64_t>& pids) {
  return base::Eventually([&] { return std::none_of(pids.begin(), pids.end(), running); }, 20s);
}

// Whether the process runs this test program (the job also holds the console hosts the system
// starts for console programs).
bool isOurs(int64_t pid) {
  base::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  wchar_t buf[MAX_PATH];
  DWORD n = MAX_PATH;
  if (!h.Valid() || !QueryFullProcessImageNameW(h.Get(), 0, buf, &n)) return false;
  return paths::Clean(base::Narrow(std::wstring_view(buf, n))) == paths::Clean(paths::Executable());
}

struct TreeSeen {
  std::vector<int64_t> all;  // everything in the job
  size_t ours = 0;           // the processes of this program among them
};

// Waits until the job holds `count` processes of this program.
TreeSeen waitForTree(const Job& job, size_t count) {
  TreeSeen seen;
  base::Eventually(
      [&] {
        seen.all = job.Pids();
        seen.ours = std::count_if(seen.all.begin(), seen.all.end(), isOurs);
        return seen.ours >= count;
      },
      20s);
  return seen;
}

TEST(JobWindows, WaitReturnsTheExitCode) {
  struct Case {
    const char* code;
    int want;
  } cases[] = {{"0", 0}, {"3", 3}, {"3221225477", -1073741819}};
  for (const auto& c : cases) {
    auto job = Job::Start(helper("exit", {c.code}));
    ASSERT_TRUE(job) << job.error().Message();
    auto code = (*job)->Wait();
    ASSERT_TRUE(code) << c.code;
    EXPECT_EQ(*code, c.want) << c.code;
    EXPECT_EQ(*(*job)->Wait(), c.want) << "a second Wait gives the same code";
  }
}

TEST(JobWindows, TryWaitAnswersAtOnceAndTheHandleIsSignalledAtTheEnd) {
  auto job = Job::Start(helper("sleeper", {}));
  ASSERT_TRUE(job) << job.error().Message();
  auto handle = reinterpret_cast<HANDLE>((*job)->WaitHandle());
  auto running = (*job)->TryWait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  EXPECT_EQ(WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE((*job)->Kill());
  ASSERT_EQ(WaitForSingleObject(handle, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  auto ended = (*job)->TryWait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, std::optional<int>(1));
}

TEST(JobWindows, StartFailuresNameTheProgram) {
  auto missing = Job::Start({.Path = "C:\\halvorn\\missing.exe", .Argv = {"missing"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("fork/exec C:\\halvorn\\missing.exe: "))
      << missing.error().Message();
  auto none = Job::Start({.Path = "C:\\x.exe", .Argv = {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "job: no command");
}

TEST(JobWindows, ProgramGetsStreamsEnvironmentAndFolder) {
  int fds[2];
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT), 0);
  std::string dir = base::MakeTempDir("halvorn-job-").value();
  Command cmd = helper("report", {});
  std::vector<std::string> env = base::Environ();
  env.push_back("FOO=bar baz");
  cmd.Env = env;
  cmd.Dir = dir;
  cmd.Stdout = fds[1];
  cmd.Stderr = fds[1];
  auto job = Job::Start(cmd);
  ASSERT_TRUE(job) << job.error().Message();
  _close(fds[1]);
  std::string out;
  char buf[256];
  for (int n; (n = _read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  _close(fds[0]);
  EXPECT_EQ(out, "bar baz\n" + dir + "\nerr\n");
  EXPECT_EQ(*(*job)->Wait(), 0);
  RemoveDirectoryW(base::Wide(dir).c_str());
}

TEST(JobWindows, KillEndsTheWholeTreeDetachedChildrenIncluded) {
  auto job = Job::Start(helper("tree", {"wait"}));
  ASSERT_TRUE(job) << job.error().Message();
  auto tree = waitForTree(**job, 3);
  ASSERT_EQ(tree.ours, 3u) << "the program and its two sleepers";
  auto below = Descendants((*job)->Pid());
  EXPECT_EQ(std::count_if(below.begin(), below.end(), isOurs), 2)
      << "the snapshot walk finds both sleepers";
  ASSERT_TRUE((*job)->Kill());
  EXPECT_EQ(*(*job)->Wait(), 1);
  EXPECT_TRUE(allGone(tree.all));
  EXPECT_TRUE((*job)->Pids().empty());
}

TEST(JobWindows, CloseEndsWhatTheProgramLeftBehind) {
  auto job = Job::Start(helper("tree", {"5"}));
  ASSERT_TRUE(job) << job.error().Message();
  EXPECT_EQ(*(*job)->Wait(), 5);
  auto tree = waitForTree(**job, 2);
  ASSERT_EQ(tree.ours, 2u) << "the two sleepers outlive the program";
  for (auto pid : tree.all) {
    if (isOurs(pid)) {
      EXPECT_TRUE(running(pid));
    }
  }
  ASSERT_TRUE((*job)->Close());
  EXPECT_TRUE(allGone(tree.all));
  EXPECT_TRUE((*job)->Close()) << "a second Close does nothing";
}

TEST(JobWindows, TimeOutEndsTheWholeTree) {
  auto job = Job::Start(helper("tree", {"wait"}));
  ASSERT_TRUE(job) << job.error().Message();
  auto tree = waitForTree(**job, 3);
  ASSERT_EQ(tree.ours, 3u);
  auto code = (*job)->Wait(base::Context::Background().WithTimeout(200ms));
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().Is(base::ErrDeadlineExceeded));
  EXPECT_TRUE(allGone(tree.all));
}

}  // namespace
}  // namespace halvorn::winutil
