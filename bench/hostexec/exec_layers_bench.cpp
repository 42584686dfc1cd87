// exec_layers_bench [rounds]: one-shot exec of `bash --noprofile --norc -c true`, layer by
// layer, each beside the floor under it: bash spawned and waited for directly (the peer), the
// same inside a job (in this process's environment, then in the command environment), RunProc
// (pipes, supervision) and Run (the route's handler: body, environment, command mapping,
// reply). Each round runs every layer once, so all of them see the same load. Prints
// each layer's mean, what it adds to the one above it, and Run against the peer.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/tempdir_test.h"
#include "hostexec/hostexec.h"
#include "hostexec/vms/vms.h"
#include "winutil/winutil.h"

extern char** environ;

namespace {

using namespace halvorn;

const std::vector<std::string> kArgs{"--noprofile", "--norc", "-c", "true"};

struct Layer {
  const char* name;
  std::function<void()> run;
  double totalUs = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 300;
  const base::TempDir dir("halvorn-bench");
  setenv("TANDREL_HALVORN_DATA", (dir.Path() + "/data").c_str(), 1);
  auto shell = hostexec::FindShell();
  if (!shell) {
    fprintf(stderr, "no bash\n");
    return 1;
  }
  const std::string bash = shell->Bash;
  std::vector<std::string> words{bash};
  words.insert(words.end(), kArgs.begin(), kArgs.end());
  std::vector<char*> cargv;
  for (auto& w : words) cargv.push_back(w.data());
  cargv.push_back(nullptr);
  const hostexec::EnvList env = hostexec::CommandEnv();
  const base::Json body{{"command", "true"}};

  auto inJob = [&](std::optional<hostexec::EnvList> jobEnv) {
    auto job = winutil::Job::Start({.Path = bash, .Argv = words, .Env = std::move(jobEnv)});
    if (!job) abort();
    (void)(*job)->Wait();
    (void)(*job)->Close();
  };
  std::vector<Layer> layers{
      {"bash spawned and waited for",
       [&] {
         pid_t pid;
         if (posix_spawn(&pid, bash.c_str(), nullptr, nullptr, cargv.data(), environ) != 0) abort();
         int status;
         waitpid(pid, &status, 0);
       }},
      {"in a job", [&] { inJob(std::nullopt); }},
      {"in a job, command environment", [&] { inJob(env); }},
      {"RunProc",
       [&] {
         if (hostexec::RunProc(bash, kArgs, env, "", std::nullopt, {}).ExitCode != 0) abort();
       }},
      {"Run",
       [&] {
         if (hostexec::Run(body).first != 200) abort();
       }},
  };
  // Each round takes the layers in a fresh order, so none always follows the same one.
  std::vector<size_t> order(layers.size());
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 shuffle(1);
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t i : order) {
      Layer& l = layers[i];
      auto start = std::chrono::steady_clock::now();
      l.run();
      l.totalUs +=
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
    }
  }
  printf("exec of bash -c true by layer, mean of %d rounds:\n", rounds);
  double above = 0;
  for (const auto& l : layers) {
    double mean = l.totalUs / rounds;
    printf("  %-31s %8.1f us", l.name, mean);
    if (above > 0) printf("  (%+.1f us)", mean - above);
    printf("\n");
    above = mean;
  }
  printf("  Run against bash spawned directly: %.2fx the rate\n",
         layers.front().totalUs / layers.back().totalUs);
  return 0;
}
