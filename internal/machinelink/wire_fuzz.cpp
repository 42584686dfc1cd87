// Far-side bytes through the reply-head and verb-line readers and the log escaping: bounded
// reads, no crash, and log text that is valid UTF-8 without control characters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "machinelink/fakestream_test.h"
#include "machinelink/wire.h"

using namespace halvorn::machinelink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  testing::BytesStream s(bytes, size % 2 == 1);
  Reply r = readAccepted(s);
  if (s.Consumed() > kMaxHead + kMaxBody) __builtin_trap();
  if (r.kind != ReplyKind::kRefused && r.message) __builtin_trap();
  size_t before = s.Consumed();
  auto line = readLine(s);
  if (s.Consumed() - before > kMaxVerbLine + 1) __builtin_trap();
  if (line && (line->size() > kMaxVerbLine || line->find('\n') != std::string::npos))
    __builtin_trap();
  std::string safe = logSafe(bytes);
  if (safe.size() > kMaxLoggedText || !halvorn::base::ValidUTF8(safe)) __builtin_trap();
  for (unsigned char c : safe) {
    if (c < 0x20 || c == 0x7f) __builtin_trap();
  }
  return 0;
}
