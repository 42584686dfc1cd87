// refresh-client's size and flag parsing: any text either gives a size within 1..10000 or the
// one error, and the flag list any setting at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shims/tmux/parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto s = clientSize(text)) {
    if (s->first < 1 || s->first > 10000 || s->second < 1 || s->second > 10000) std::abort();
  } else if (s.error().Message() != "bad size argument") {
    std::abort();
  }
  (void)passiveSetting(text);
  (void)firstWord(text);
  return 0;
}
