// Feeds arbitrary JSON to the target decoding and resolution: a resolved index is always one of
// the windows, and a ref of the wrong shape never names one.
#include <cstdint>
#include <string_view>

#include "sessions/typing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn;
  bool ok = false;
  base::Json value =
      base::ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size), &ok);
  if (!ok) return 0;
  auto target = sessions::ParsePaneTarget(value);
  if (!target) return 0;
  if (target->Ref.size() != 1) __builtin_trap();
  std::vector<panes::Window> windows(3);
  for (int i = 0; i < 3; ++i) {
    windows[i].Index = i * 2;
    windows[i].ID = "@" + std::to_string(i + 1);
    windows[i].Options["@worktree"] = i == 1 ? "feat" : "";
  }
  int64_t index = sessions::resolveTarget(windows, *target);
  if (index == -1) return 0;
  if (index != 0 && index != 2 && index != 4) __builtin_trap();
  const auto& [kind, arg] = *target->Ref.begin();
  if (kind == "index" && !arg.is_number()) __builtin_trap();
  if ((kind == "windowID" || kind == "worktree") && !arg.is_string()) __builtin_trap();
  if (kind != "index" && kind != "windowID" && kind != "worktree") __builtin_trap();
  return 0;
}
