// Scripts from any bytes through the one-liner and transcript-reader detectors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shims/python/python.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  (void)halvorn::shims::isQuoteOneLiner(script);
  (void)halvorn::shims::isTranscriptReader(script);
  return 0;
}
