// Feeds arbitrary bytes to the sessions.json decoder and the time reader: a list that decodes
// must encode and decode back to itself, and a time that reads must write in the form it reads.
#include <cstdint>
#include <string_view>

#include "sessions/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::sessions;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto t = ParseTime(input)) {
    auto again = ParseTime(FormatTime(*t));
    if (!again || FormatTime(*again) != FormatTime(*t)) __builtin_trap();
  }
  auto list = DecodeSessions(input);
  if (!list) return 0;
  std::string text = EncodeSessions(*list);
  auto back = DecodeSessions(text);
  if (!back || EncodeSessions(*back) != text) __builtin_trap();
  return 0;
}
