// Arbitrary bytes through the JSON reader and writer: no throw, no crash, valid UTF-8 out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  auto v = halvorn::base::ParseJSON(text, &ok);
  std::string out = halvorn::base::WriteJSON(ok ? v : halvorn::base::Json(std::string(text)));
  if (!halvorn::base::ValidUTF8(out)) __builtin_trap();
  return 0;
}
