// Target texts resolved in every lookup kind, and as display-message resolves them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shims/tmux/testrun_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  static halvorn::panes::testing::FakePanes* fc = [] {
    auto* c = new halvorn::panes::testing::FakePanes;
    for (int i = 0; i < 5; ++i)
      c->windows.push_back(window(i * 2, "win" + std::to_string(i), i == 2));
    c->windows[1].Hidden = true;
    c->windows[3].Options["@tandrel_scratch"] = "scratch";
    return c;
  }();
  TestRun t(fc, {{"TMUX_PANE", "%4"}});
  std::string target(reinterpret_cast<const char*>(data), size);
  for (auto kind : {LookupKind::pane, LookupKind::window, LookupKind::session}) {
    (void)t.r.targets.find(target, kind);
  }
  CommandArgs a;
  a.flags['t'] = {target};
  (void)t.r.targets.targetCanFail(a);
  (void)t.r.targets.target(a, LookupKind::window);
  return 0;
}
