// Feeds arbitrary bodies to the hook report decoder: a decoded report re-encodes and decodes to
// the same report.
#include <cstdint>
#include <string_view>

#include "base/record.h"
#include "control/route_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn;
  auto r = control::DecodeHookReport(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  base::Json again = base::ToJson(*r);
  auto back = control::DecodeHookReport(base::WriteJSON(again));
  if (!back || back->Window != r->Window || back->Pane != r->Pane || back->State != r->State ||
      back->Transcript != r->Transcript || back->AgentSession != r->AgentSession) {
    __builtin_trap();
  }
  return 0;
}
