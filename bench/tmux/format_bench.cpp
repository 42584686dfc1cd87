// The format engine alone: one expansion of the display benchmark's format over a scripted
// pane host of 50 windows, so the end-to-end figure can be split into its parts.
#include <benchmark/benchmark.h>

#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {
namespace {

constexpr const char* kFormat =
    "#{session_name}:#{window_index}.#{pane_index} #{window_name} #{window_id} #{pane_id} "
    "#{window_width}x#{window_height} #{pane_width}x#{pane_height} #{window_active} "
    "#{pane_active} #{window_panes} #{session_windows} #{host_short} #{pane_title} "
    "#{window_layout} #{pane_dead} #{session_id} #{window_flags} "
    "#{?window_active,#{?pane_active,active-pane,inactive-pane},"
    "#{?window_zoomed_flag,zoomed,normal}} #{s/w/W/:window_name} "
    "#{W:#{window_index}:#{window_name}#{?window_active,*,} }";

void BM_DisplayFormat50Windows(benchmark::State& state) {
  panes::testing::FakePanes fc;
  for (int i = 0; i < 50; ++i) fc.windows.push_back(window(i, "w" + std::to_string(i), i == 0));
  for (auto _ : state) {
    TestRun t(&fc);
    FormatScope ctx = t.r.view.scope(t.r.targets.sessionCurrent());
    benchmark::DoNotOptimize(t.r.formats.expand1(kFormat, ctx, 0));
  }
}
BENCHMARK(BM_DisplayFormat50Windows);

}  // namespace
}  // namespace halvorn::shims

BENCHMARK_MAIN();
