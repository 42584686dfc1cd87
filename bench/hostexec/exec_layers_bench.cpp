// One-shot exec of `bash --noprofile --norc -c true`, layer by layer, each beside the floor
// under it measured in the same run: bash spawned and waited for directly (the peer), the same
// inside a job, RunProc (pipes, supervision, the command environment) and Run (the route's
// handler: body, environment, command mapping, reply). The differences between neighbouring
// lines are what each layer costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostexec/hostexec.h"
#include "hostexec/vms/vms.h"
#include "winutil/winutil.h"

extern char** environ;

namespace {

using namespace halvorn;

const std::vector<std::string> kArgs{"--noprofile", "--norc", "-c", "true"};

const std::string& bash() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/halvorn-bench-XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("TANDREL_HALVORN_DATA", (d + "/data").c_str(), 1);
    auto shell = hostexec::FindShell();
    if (!shell) abort();
    return shell->Bash;
  }();
  return path;
}

void BM_PeerSpawnWait(benchmark::State& state) {
  std::vector<std::string> words{bash()};
  words.insert(words.end(), kArgs.begin(), kArgs.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, bash().c_str(), nullptr, nullptr, argv.data(), environ) != 0) abort();
    int status;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_PeerSpawnWait)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The job alone, in this process's environment (range 0) and in the command environment (1).
void BM_Job(benchmark::State& state) {
  std::vector<std::string> argv{bash()};
  argv.insert(argv.end(), kArgs.begin(), kArgs.end());
  winutil::Command cmd{.Path = bash(), .Argv = argv};
  if (state.range(0) == 1) cmd.Env = hostexec::CommandEnv();
  for (auto _ : state) {
    auto job = winutil::Job::Start(cmd);
    if (!job) abort();
    (void)(*job)->Wait();
    (void)(*job)->Close();
  }
}
BENCHMARK(BM_Job)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RunProc(benchmark::State& state) {
  hostexec::EnvList env = hostexec::CommandEnv();
  for (auto _ : state) {
    auto r = hostexec::RunProc(bash(), kArgs, env, "", std::nullopt, {});
    if (r.ExitCode != 0) abort();
  }
}
BENCHMARK(BM_RunProc)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Run(benchmark::State& state) {
  bash();
  const base::Json body{{"command", "true"}};
  for (auto _ : state) {
    auto [status, reply] = hostexec::Run(body);
    if (status != 200) abort();
  }
}
BENCHMARK(BM_Run)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
