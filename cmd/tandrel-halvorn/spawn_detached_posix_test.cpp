#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/tempdir_test.h"
#include "spawn_detached.h"

namespace halvorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Field `n` (1-based) of /proc/<pid>/stat.
long statField(pid_t pid, int n) {
  std::string text = slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= n; ++i) rest >> field;
  return std::stol(field);
}

std::string statusLine(pid_t pid, std::string_view key) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return "";
}

// Descriptor number to target of a process's open files; one closed while
// the folder is read is skipped.
std::map<std::string, std::string> openFiles(pid_t pid) {
  std::map<std::string, std::string> fds;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec) fds[e.path().filename()] = target;
  }
  return fds;
}

TEST(SpawnDetachedTest, RunsInItsOwnSessionWithNothingInherited) {
  const base::TempDir dir("halvorn-spawn");
  const fs::path pidFile = fs::path(dir.Path()) / "pid";
  // Something the starter holds that must not leak into the program.
  int leak = ::dup(1);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);

  auto st = spawnDetached(
      "/bin/sh", {"-c", "echo $$ > " + pidFile.string() + ".part && mv " + pidFile.string() +
                            ".part " + pidFile.string() + " && exec sleep 30"});
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  ASSERT_TRUE(st) << st.error().Message();
  auto until =
      std::chrono::steady_clock::now() + 30s;  // a loaded machine can be slow to start a shell
  while (!fs::exists(pidFile) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(pidFile));
  pid_t pid = std::stoi(slurp(pidFile));
  // Wait for the exec of sleep, so the fds seen are the program's own.
  while (slurp("/proc/" + std::to_string(pid) + "/comm") != "sleep\n" &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }

  EXPECT_NE(statField(pid, 6), ::getsid(0)) << "still in the starter's session";
  EXPECT_EQ(statField(pid, 5), statField(pid, 6)) << "not in the new session's group";
  EXPECT_NE(statField(pid, 4), ::getpid()) << "still the starter's child";
  EXPECT_EQ(statField(pid, 7), 0) << "has a controlling terminal";
  // The dynamic loader briefly holds libraries open after the exec; a leaked
  // descriptor stays, so poll until only the three standard ones remain.
  std::map<std::string, std::string> fds;
  do {
    fds = openFiles(pid);
    bool settled = fds.size() == 3 && std::ranges::all_of(fds, [](const auto& kv) {
                     return kv.second == "/dev/null";
                   });
    if (settled) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_EQ(fds, (std::map<std::string, std::string>{
                     {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
  EXPECT_EQ(statusLine(pid, "SigBlk:\t"), "0000000000000000");
  EXPECT_EQ(statusLine(pid, "SigIgn:\t"), "0000000000000000");

  ::kill(pid, SIGKILL);
  ::close(leak);
}

TEST(SpawnDetachedTest, MissingProgramIsAnError) {
  auto st = spawnDetached("/nonexistent/program", {"serve"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("/nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace halvorn
