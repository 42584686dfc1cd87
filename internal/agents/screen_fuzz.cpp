// Screen text from an agent's sign-in window is whatever its program printed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string plain = halvorn::agents::Plain(text);
  std::string link = halvorn::agents::Link(plain);
  if (!link.empty() && !plain.contains(link)) __builtin_trap();
  (void)halvorn::agents::UserCode(plain, link);
  (void)halvorn::agents::UserCode(plain, text);
  (void)halvorn::agents::LastLine(plain);
  return 0;
}
