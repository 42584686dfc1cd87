// Target texts resolved in every lookup kind, and as display-message resolves them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shims/tmux/testrun_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  static fakeClient* fc = [] {
    auto* c = new fakeClient;
    for (int i = 0; i < 5; ++i)
      c->windows.push_back(window(i * 2, "win" + std::to_string(i), i == 2));
    c->windows[1].Hidden = true;
    c->windows[3].Options["@tandrel_scratch"] = "scratch";
    return c;
  }();
  testRun t(fc, {{"TMUX_PANE", "%4"}});
  std::string target(reinterpret_cast<const char*>(data), size);
  for (auto kind : {lookupKind::pane, lookupKind::window, lookupKind::session}) {
    (void)t.r.find(target, kind);
  }
  cmdArgs a;
  a.flags['t'] = {target};
  (void)t.r.targetCanFail(a);
  (void)t.r.target(a, lookupKind::window);
  return 0;
}
