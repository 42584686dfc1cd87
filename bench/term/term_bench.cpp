// Feeds 64 KiB chunks of three generated corpora into a 200x50 emulator with a 10000-line
// scrollback and, in the same run, into libvterm's screen layer; prints the throughput ratio per
// corpus and the scrollback's bytes per stored cell, before and after compression.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <cstdio>
#include <map>
#include <string>

#include "corpora.h"
#include "term/term.h"

namespace {

constexpr int kCols = 200;
constexpr int kRows = 50;
constexpr int kHistory = 10000;
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kCorpusBytes = 16 << 20;

const std::string& Corpus(int which) {
  static const std::string corpora[] = {
      halvorn::termbench::PlainCorpus(kCorpusBytes),
      halvorn::termbench::SgrCorpus(kCorpusBytes),
      halvorn::termbench::WideCorpus(kCorpusBytes),
  };
  return corpora[which];
}

const char* const kNames[] = {"plain", "sgr", "wide"};

void FeedTerm(benchmark::State& state) {
  const std::string& corpus = Corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    halvorn::term::Term t(kCols, kRows, kHistory);
    std::size_t out = 0;
    for (std::size_t off = 0; off < corpus.size(); off += kChunk) {
      halvorn::term::Feed f = t.Process(std::string_view(corpus).substr(off, kChunk));
      out += f.Output.size();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  state.SetLabel(kNames[state.range(0)]);
}

// libvterm's scrollback belongs to its embedder: the pushed line is only counted here, which
// leaves libvterm less work than the emulator (which keeps its scrollback).
int PushLine(int, const VTermScreenCell*, void* user) {
  ++*static_cast<std::size_t*>(user);
  return 1;
}

void FeedVterm(benchmark::State& state) {
  const std::string& corpus = Corpus(static_cast<int>(state.range(0)));
  VTermScreenCallbacks cbs{};
  cbs.sb_pushline = PushLine;
  for (auto _ : state) {
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    std::size_t pushed = 0;
    vterm_screen_set_callbacks(screen, &cbs, &pushed);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    for (std::size_t off = 0; off < corpus.size(); off += kChunk) {
      std::size_t n = std::min(kChunk, corpus.size() - off);
      vterm_input_write(vt, corpus.data() + off, n);
    }
    benchmark::DoNotOptimize(pushed);
    vterm_free(vt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  state.SetLabel(kNames[state.range(0)]);
}

BENCHMARK(FeedTerm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(FeedVterm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Collects the throughput of every run for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      bool ours = r.benchmark_name().rfind("FeedTerm", 0) == 0;
      (ours ? term_ : vterm_)[r.report_label] = it->second.value;
    }
  }
  void PrintRatios() const {
    for (const char* name : kNames) {
      auto a = term_.find(name);
      auto b = vterm_.find(name);
      if (a == term_.end() || b == vterm_.end()) continue;
      double ratio = a->second / b->second;
      std::printf(
          "%-6s emulator %8.1f MB/s  libvterm %7.1f MB/s  ratio %5.1fx (target >= 10x: %s)\n", name,
          a->second / 1e6, b->second / 1e6, ratio, ratio >= 10 ? "met" : "NOT met");
    }
  }

 private:
  std::map<std::string, double> term_;
  std::map<std::string, double> vterm_;
};

void PrintHistoryCost(int which) {
  halvorn::term::Term t(kCols, kRows, kHistory);
  const std::string& corpus = Corpus(which);
  for (std::size_t off = 0; off < corpus.size(); off += kChunk) {
    t.Process(std::string_view(corpus).substr(off, kChunk));
  }
  halvorn::term::Footprint f = t.Memory();
  t.CompactHistory();
  std::size_t packed = t.Memory().HistoryBytes;
  std::printf(
      "%-6s scrollback: %zu lines, %zu cells, %zu bytes, %.2f bytes per cell; compressed %zu "
      "bytes, %.2f bytes per cell\n",
      kNames[which], f.HistoryLines, f.HistoryCells, f.HistoryBytes,
      static_cast<double>(f.HistoryBytes) / static_cast<double>(f.HistoryCells), packed,
      static_cast<double>(packed) / static_cast<double>(f.HistoryCells));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  for (int i = 0; i < 3; ++i) PrintHistoryCost(i);
  benchmark::Shutdown();
  return 0;
}
