// The format expander over a scripted pane host: any format, any nesting, any modifier.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shims/tmux/testrun_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  static halvorn::panes::testing::FakePanes* fc = [] {
    auto* c = new halvorn::panes::testing::FakePanes;
    for (int i = 0; i < 6; ++i) c->windows.push_back(window(i, "w" + std::to_string(i), i == 1));
    c->windows[2].Hidden = true;
    c->windows[0].Options = {{"@f", "#{W:#{window_index}#{?pane_active,*,}}"},
                             {"@t", "%H:%M #{=3:window_name}"},
                             {"@n", "12.5"}};
    c->screens[0] = screen(24, 3, 4, true, false);
    c->clients = {clientInfo("client-1", "attached"), clientInfo("client-2", "read-only")};
    return c;
  }();
  TestRun t(fc);
  auto all = t.r.view.all();
  FormatScope ctx = t.r.view.scope(&(*all)[0]);
  std::string format(reinterpret_cast<const char*>(data), size);
  (void)t.r.formats.expand1(format, ctx, 0);
  return 0;
}
