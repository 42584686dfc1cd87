// Sanitize on arbitrary bytes: valid UTF-8 out, valid input unchanged, idempotent, and only
// bytes removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "transcripts/transcripts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using halvorn::transcripts::Sanitize;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = Sanitize(in);
  if (!halvorn::base::ValidUTF8(out)) std::abort();
  if (halvorn::base::ValidUTF8(in) && out != in) std::abort();
  if (Sanitize(out) != out) std::abort();
  size_t i = 0;
  for (char c : in)
    if (i < out.size() && out[i] == c) ++i;
  if (i != out.size()) std::abort();
  return 0;
}
