// Program output: a --version answer and an installer's stream split into progress lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agents/catalogue.h"
#include "agents/lines.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvorn;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string version = agents::VersionNumber(agents::versionLine(text));
  (void)base::WriteJSON(base::ToJson(agents::Phase{"installed", version, "/p", ""}));

  std::size_t lines = 0;
  agents::LineSplitter split([&](std::string line) {
    if (line.empty() || line.size() > agents::kMaxInstallerLine) __builtin_trap();
    ++lines;
  });
  // Feed in uneven pieces so that lines cross the pieces' edges.
  for (std::size_t at = 0, step = 1; at < text.size(); at += step, step = step % 7 + 1) {
    split.Feed(text.substr(at, step));
  }
  split.Finish();
  return lines > size ? 1 : 0;
}
