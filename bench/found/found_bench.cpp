// Peers: a mutex-guarded O_APPEND write of the same entry (the floor under the log), a bare
// stat of the settings file (the floor under Get), and GNU sed doing MapOutput's third
// replacement on the same text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "base/tempdir_test.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "settings/settings.h"
#include "vpath/vpath.h"

namespace {

using namespace halvorn;

// The data folder is chosen at the first use; it goes when the program exits.
const std::string& benchDir() {
  static const base::TempDir dir("halvorn-bench");
  [[maybe_unused]] static const bool chosen =
      setenv("TANDREL_HALVORN_DATA", (dir.Path() + "/data").c_str(), 1) == 0;
  return dir.Path();
}

void BM_LogPrintf(benchmark::State& state) {
  benchDir();
  logx::Quiet();
  long i = 0;
  for (auto _ : state) logx::Printf("bench: entry {} of thread {}", ++i, state.thread_index());
}
BENCHMARK(BM_LogPrintf)->Threads(1)->Threads(8)->UseRealTime();

void BM_PeerAppend(benchmark::State& state) {
  static std::mutex mu;  // one write to fd at a time
  static int fd =
      open((benchDir() + "/peer.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  long i = 0;
  for (auto _ : state) {
    std::string entry =
        logx::FormatEntry(std::chrono::system_clock::now(),
                          fmt::format("bench: entry {} of thread {}", ++i, state.thread_index()));
    std::lock_guard lock(mu);
    benchmark::DoNotOptimize(write(fd, entry.data(), entry.size()));
  }
}
BENCHMARK(BM_PeerAppend)->Threads(1)->Threads(8)->UseRealTime();

std::string settingsPath() {
  std::string p = benchDir() + "/settings.json";
  static bool made = [&] {
    settings::Store s(p);
    (void)s.Set("sshPort", base::Json(2300));
    (void)s.Set("machineName", base::Json("bench box"));
    return true;
  }();
  (void)made;
  return p;
}

void BM_SettingsInt(benchmark::State& state) {
  settings::Store s(settingsPath());
  for (auto _ : state) benchmark::DoNotOptimize(s.Int("sshPort", 0));
}
BENCHMARK(BM_SettingsInt);

void BM_PeerStat(benchmark::State& state) {
  std::string p = settingsPath();
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(stat(p.c_str(), &st));
}
BENCHMARK(BM_PeerStat);

// 10 MiB of output with 100k home paths in mixed case.
const std::string& outputText() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < 10 * 1024 * 1024; ++i) {
      t += i % 2 ? R"(C:\USERS\u1\src\file)" : R"(c:\Users\U1\src\file)";
      t += std::to_string(i) +
           ".txt: warning: something happened here, and more text follows "
           "to make the line about one hundred bytes long\n";
    }
    return t;
  }();
  return text;
}

void BM_MapOutput(benchmark::State& state) {
  const vpath::Mapper m{R"(C:\Users\u1)", "", true};
  const std::string& text = outputText();
  for (auto _ : state) benchmark::DoNotOptimize(m.MapOutput(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MapOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSed(benchmark::State& state) {
  std::string in = benchDir() + "/output.txt";
  std::ofstream(in, std::ios::binary) << outputText();
  std::string cmd = "sed 's|C:\\\\Users\\\\u1|/home/ubuntu|gI' " + in + " > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outputText().size()));
}
BENCHMARK(BM_PeerSed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
