// Scan beside its slowest probe, both timed inside one process so neither pays a program's
// start-up: five stand-in agents whose --version takes 0.1 to 0.5 s; prints both medians and
// the ratio (target <= 1.2; the five one after another would be 3x).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agents/agents.h"
#include "base/tempdir_test.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 9;
constexpr std::pair<const char*, double> kProbes[] = {
    {"claude", 0.1}, {"codex", 0.2}, {"grok", 0.3}, {"kimi", 0.4}, {"omp", 0.5}};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The slowest probe alone, started and awaited the plainest way.
double runOnce(const std::string& program) {
  auto start = Clock::now();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--version"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  int status;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return ms(Clock::now() - start);
}

}  // namespace

int main() {
  const halvorn::base::TempDir folder("halvorn-scan-bench");
  const fs::path root = folder.Path();
  fs::create_directories(root / "agents");
  fs::create_directories(root / "home");
  for (const auto& [id, seconds] : kProbes) {
    fs::path p = root / "agents" / id;
    std::ofstream(p) << "#!/bin/sh\nsleep " << seconds << "\necho '" << id << " 1.0.0'\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TANDREL_HALVORN_DATA", (root / "data").c_str(), 1);
  ::setenv("PATH", ((root / "agents").string() + ":/usr/bin:/bin").c_str(), 1);

  std::vector<double> peer, scan;
  for (int i = 0; i < kRuns; ++i) {
    peer.push_back(runOnce((root / "agents" / "omp").string()));
    auto start = Clock::now();
    auto found = halvorn::agents::Scan();
    scan.push_back(ms(Clock::now() - start));
    if (found["omp"].Version != "1.0.0") std::exit(1);
  }
  double p = median(peer), s = median(scan);
  std::printf(
      "scan in process: %.1f ms; slowest --version alone: %.1f ms; ratio %.2f (target <= "
      "1.2: %s)\n",
      s, p, s / p, s / p <= 1.2 ? "met" : "NOT met");
  return 0;
}
