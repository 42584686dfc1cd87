// STUN messages encoded, signed and decoded per second: the shape of an authenticated Allocate.
#include <benchmark/benchmark.h>

#include "p2p/stun/stun.h"

namespace {

using namespace halvorn::p2p;

stun::Message allocate() {
  auto m = stun::New(0x0003);
  m.Add(0x0019, std::string("\x06\0\0\0", 4));
  m.AddString(0x0006, "1700000000:device-0123456789abcdef");
  m.AddString(0x0014, "relay.example.org");
  m.AddString(0x0015, "0123456789abcdef0123456789abcdef");
  return m;
}

void BM_Encode(benchmark::State& state) {
  auto m = allocate();
  for (auto _ : state) benchmark::DoNotOptimize(m.Encode());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Encode);

void BM_Sign(benchmark::State& state) {
  auto m = allocate();
  auto key = stun::LongTermKey("user", "relay.example.org", "secret");
  for (auto _ : state) {
    auto copy = m;
    copy.Sign(key);
    benchmark::DoNotOptimize(copy.Attrs.back().Value.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sign);

void BM_Decode(benchmark::State& state) {
  auto m = allocate();
  m.Sign(stun::LongTermKey("user", "relay.example.org", "secret"));
  auto wire = m.Encode();
  for (auto _ : state) benchmark::DoNotOptimize(stun::Decode(wire));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode);

}  // namespace

BENCHMARK_MAIN();
