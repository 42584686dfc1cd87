// Arbitrary text as a saved target: no throw, no crash, and what reads writes back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machinelink/machinelink.h"

using namespace halvorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  base::Json j = base::ParseJSON(text, &ok);
  if (!ok) return 0;
  auto t = machinelink::UnmarshalJSON(j);
  if (!t) return 0;
  auto again =
      machinelink::UnmarshalJSON(base::ParseJSON(base::WriteJSON(machinelink::MarshalJSON(*t))));
  if (!again || !(*again == *t)) __builtin_trap();
  return 0;
}
