// DecodeIncoming on the frames the channel sees most and on a frame at the 1 MiB read limit, and
// how long an event waits in the channel's queue behind 10,000 others.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/tempdir_test.h"
#include "logx/logx.h"
#include "p2p/devicechannel/events.h"
#include "p2p/signal/signal.h"

namespace {

using namespace halvorn::p2p;

const char* const kSignal =
    R"({"type":"signal","connectionId":"5b1e0c1a-4f7e-4d5a-9b1e-2a7c9f3e8d10","seq":3,)"
    R"("kind":"candidate","from":"sig-7f3a","payload":{"v":1,"candidate":{"kind":"srflx",)"
    R"("proto":"tcp","ip":"203.0.113.45","port":50122,"prio":6554112}}})";
const char* const kGrant =
    R"({"type":"connection","connection":{"id":"5b1e0c1a-4f7e-4d5a-9b1e-2a7c9f3e8d10",)"
    R"("expiresAt":"2030-01-01T00:00:00Z","self":{"deviceId":"dev-a","signalId":"sig-a",)"
    R"("role":"server"},"peer":{"deviceId":"dev-b","signalId":"sig-b","role":"client"}}})";
const char* const kError = R"({"type":"error","error":"peer-offline","connectionId":"c1"})";
const char* const kKeys = R"({"type":"keys-changed"})";

void BM_DecodeTypical(benchmark::State& state, const char* frame) {
  std::string text(frame);
  for (auto _ : state) {
    auto f = signal::DecodeIncoming(text);
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_DecodeTypical, signal, kSignal);
BENCHMARK_CAPTURE(BM_DecodeTypical, connection, kGrant);
BENCHMARK_CAPTURE(BM_DecodeTypical, error, kError);
BENCHMARK_CAPTURE(BM_DecodeTypical, keys_changed, kKeys);

// A signal frame of exactly 1 MiB: 2,000 candidates and padding in the note.
std::string bigFrame() {
  std::string cands;
  for (int i = 0; i < 2000; ++i) {
    if (i) cands += ',';
    cands += R"({"kind":"host","proto":"tcp","ip":"192.168.)" + std::to_string(i / 250) + "." +
             std::to_string(i % 250) + R"(","port":22,"prio":8257792})";
  }
  std::string head = R"({"type":"signal","connectionId":"c","seq":1,"kind":"offer","from":"f",)"
                     R"("payload":{"v":1,"candidates":[)" +
                     cands + R"(],"note":")";
  std::string tail = R"("}})";
  return head + std::string((1 << 20) - head.size() - tail.size(), 'n') + tail;
}

void BM_Decode1MiB(benchmark::State& state) {
  std::string text = bigFrame();
  for (auto _ : state) {
    auto f = signal::DecodeIncoming(text);
    if (!f || f->Type != "signal") state.SkipWithError("frame did not decode");
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Decode1MiB)->Unit(benchmark::kMillisecond);

// 10,000 events queued at once; counters give the mean and the largest wait from queueing to
// running, and the whole drain is the measured time.
void BM_Dispatch10k(benchmark::State& state) {
  constexpr int kEvents = 10000;
  devicechannel::EventQueue q;
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> queued(kEvents);
  std::vector<Clock::duration> waited(kEvents);
  double meanUs = 0, maxUs = 0;
  for (auto _ : state) {
    std::mutex mu;  // guards done
    std::condition_variable cv;
    int done = 0;
    for (int i = 0; i < kEvents; ++i) {
      queued[i] = Clock::now();
      q.Push([&, i] {
        waited[i] = Clock::now() - queued[i];
        std::lock_guard lock(mu);
        if (++done == kEvents) cv.notify_one();
      });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done == kEvents; });
    double sum = 0, most = 0;
    for (auto w : waited) {
      double us = std::chrono::duration<double, std::micro>(w).count();
      sum += us;
      most = std::max(most, us);
    }
    meanUs += sum / kEvents;
    maxUs = std::max(maxUs, most);
  }
  state.counters["mean_wait_us"] = meanUs / static_cast<double>(state.iterations());
  state.counters["max_wait_us"] = maxUs;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_Dispatch10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The queue logs when it passes 512 entries: into a private data folder, not the user's.
int main(int argc, char** argv) {
  const halvorn::base::TempDir dir("halvorn-bench-p2p");
  ::setenv("TANDREL_HALVORN_DATA", (dir.Path() + "/data").c_str(), 1);
  halvorn::logx::Quiet();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
