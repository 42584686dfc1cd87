// The settings reader takes any bytes; whatever it accepts must write back to a file that
// reads as the same keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/rawjson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto members = halvorn::settings::ScanObject(text);
  if (!members) return 0;
  auto again = halvorn::settings::ScanObject(halvorn::settings::WriteObject(*members));
  if (!again || again->size() != members->size()) std::abort();
  for (const auto& [key, value] : *members) {
    auto it = again->find(key);
    if (it == again->end()) std::abort();
    // Scalars keep their exact text; containers only change white space.
    if (value.front() != '{' && value.front() != '[' && it->second != value) std::abort();
  }
  return 0;
}
