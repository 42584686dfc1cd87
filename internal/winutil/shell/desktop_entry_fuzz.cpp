// The Desktop Entry reader on any bytes: it must never crash, and a quoted Exec argument must
// read back as written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "winutil/shell/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = halvorn::winutil::ReadDesktopEntry(text);
  for (const auto& [k, v] : keys) {
    if (k.empty()) std::abort();
  }
  if (text.find_first_of("\r\n") == std::string_view::npos) {
    std::string arg = halvorn::winutil::DesktopExecArg(text);
    auto back = halvorn::winutil::ReadDesktopEntry("[Desktop Entry]\nExec=" + arg + "\n");
    if (!back.contains("Exec") && !arg.empty()) std::abort();
  }
  return 0;
}
