// Hook input from the agent: any bytes must give a report or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hooks/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvorn;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  static const vpath::Mapper linux{"/home/ann", "/tmp", false};
  static const vpath::Mapper windows{R"(C:\Users\Ann)", R"(C:\Users\Ann\AppData\Local\Temp)", true};
  base::Json input = hooks::ParseInput(raw);
  for (std::string_view event : {hooks::kNeedsInput, hooks::kDone}) {
    auto state = hooks::ReportedState(event, input);
    if (!state) continue;
    for (const auto* m : {&linux, &windows}) {
      hooks::Report r = hooks::BuildReport(1, "%1", *state, input, *m);
      (void)base::WriteJSON(base::ToJson(r));
      (void)hooks::PQFileIn("/t", hooks::HookFolder(input, "/w", *m));
      if (!r.Transcript.empty()) (void)hooks::PinContent(*m, r.Transcript, r.Pane);
    }
  }
  return 0;
}
