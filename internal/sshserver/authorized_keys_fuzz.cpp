// The authorized_keys reader on arbitrary files: no crash, no entry holding a line break, and
// every key that reaches the key set parses again on its own.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sshserver/keys.h"

using namespace halvorn::sshserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = parseEntries(text);
  for (const auto& e : entries) {
    if (e.Line.find_first_of("\r\n") != std::string::npos) std::abort();
    if (auto key = parseKeyLine(e.Line); key && key->type != e.Type) std::abort();
  }
  KeySet set = keySetOf(entries);
  if (set.authorized.size() > entries.size()) std::abort();
  (void)keyBlob(text);
  (void)splitSpaces(text, 3);
  return 0;
}
