// send-keys' argument translation: NUL-separated words as key names, hex and repeat counts, with
// the properties every plan keeps (no empty call, no empty text, nothing dropped or invented).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shims/fuzzwords.h"
#include "shims/tmux/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  std::vector<std::string> words = fuzzWords(data, size);
  size_t nonEmpty = 0;
  for (const auto& w : words) nonEmpty += w.empty() ? 0 : 1;
  size_t planned = 0;
  bool lastLiteral = false;
  bool first = true;
  for (const KeySend& s : planKeys(words)) {
    if (s.keys.empty()) std::abort();
    if (!first && s.literal == lastLiteral) std::abort();  // runs alternate
    first = false;
    lastLiteral = s.literal;
    for (const auto& k : s.keys) {
      if (k.empty()) std::abort();
      ++planned;
    }
  }
  if (planned != nonEmpty) std::abort();
  (void)hexKeys(words);
  if (auto n = repeatCount(words.front()); n && *n < 1) std::abort();
  return 0;
}
