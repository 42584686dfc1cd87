// The escapers, the glob matcher (pattern and name split at the first NUL) and strftime.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shims/strftime.h"
#include "shims/tmux/escape.h"
#include "shims/tmux/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  std::string_view s(reinterpret_cast<const char*>(data), size);
  (void)visEscape(s);
  (void)sanitizeASCII(s);
  (void)argsEscape(s);
  (void)captureOctal(s);
  (void)decodeRune(s);
  size_t nul = s.find('\0');
  if (nul != std::string_view::npos) (void)globMatch(s.substr(0, nul), s.substr(nul + 1));
  ZonedTime t;
  t.zone = "UTC";
  (void)strftime(s, t);
  return 0;
}
