#include "worktrees/gitrepo_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "hostexec/hostexec.h"
#include "paths/testhome_test.h"
#include "vpath/vpath.h"

namespace halvorn::worktrees::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string& gitConfig() {
  static std::string path;
  return path;
}

// git reads only the configuration these tests write, and no identity of the caller's.
[[maybe_unused]] const bool registered =
    paths::testing::RegisterTestHome("halvorn-worktrees", [](const std::string& root) {
      gitConfig() = root + "/gitconfig";
      ::setenv("GIT_CONFIG_GLOBAL", gitConfig().c_str(), 1);
      ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
      for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                               "GIT_COMMITTER_EMAIL", "GIT_DIR", "GIT_WORK_TREE", "EMAIL"}) {
        ::unsetenv(name);
      }
      ResetGlobalConfig();
    });

hostexec::ProcResult bash(const std::string& dir, const std::string& command) {
  return hostexec::RunProc("/bin/bash", {"--noprofile", "--norc", "-c", command},
                           hostexec::ProcessEnv(), dir, std::nullopt, 60s);
}

}  // namespace

const std::string& Home() { return paths::testing::HomeDir(); }

std::string TempDir() {
  static std::atomic<int> n{0};
  std::string dir = Home() + "/t" + std::to_string(++n);
  fs::create_directories(dir);
  return dir;
}

std::string Sh(const std::string& dir, const std::string& command, bool mayFail) {
  auto r = bash(dir, command);
  if (!mayFail) {
    EXPECT_EQ(r.ExitCode, 0) << command << "\n" << r.Stderr;
  }
  return r.Stdout;
}

int ShStatus(const std::string& dir, const std::string& command) {
  return bash(dir, command).ExitCode;
}

std::string NewRepo() {
  std::string dir = TempDir() + "/repo";
  fs::create_directories(dir);
  Sh(dir,
     "git init -q -b main && echo one > file.txt && git add file.txt && "
     "git commit -q -m one");
  return dir;
}

void Commit(const std::string& repo, const std::string& file, const std::string& message) {
  Sh(repo, "echo '" + message + "' >> '" + file + "' && git add '" + file +
               "' && git commit -q -m '" + message + "'");
}

void SetGlobalConfig(const std::string& text) {
  std::ofstream(gitConfig(), std::ios::trunc) << text;
}

void ResetGlobalConfig() {
  SetGlobalConfig(
      "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
}

std::string Virtual(const std::string& real) { return vpath::Default().MustVirtual(real); }

}  // namespace halvorn::worktrees::testing
