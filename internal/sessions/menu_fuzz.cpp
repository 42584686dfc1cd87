// Feeds arbitrary screens and texts to the dialog test and the completion guard: the guard
// leaves the text as it is or adds exactly one blank, and never twice.
#include <cstdint>
#include <string_view>

#include "sessions/typing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::sessions;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)MenuOpen(text);
  std::string safe = CompletionSafe(text);
  if (safe != text && safe != std::string(text) + " ") __builtin_trap();
  if (CompletionSafe(safe) != safe) __builtin_trap();
  return 0;
}
