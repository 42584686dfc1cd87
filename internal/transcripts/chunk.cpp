#include "transcripts/chunk.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace halvorn::transcripts {

std::string Format(std::string_view path, std::string_view pendingQuestion, const Chunk& c) {
  std::string out = fmt::format("{}\n{}\n", path, pendingQuestion);
  if (c.OK) {
    out += fmt::format("{}\n{}\n{}\n", c.Size, c.Start, c.End);
    out += c.Data;
  }
  return Sanitize(out);
}

std::string Sanitize(std::string_view bytes) {
  if (base::ValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    base::Rune r = base::DecodeRune(bytes);
    bool invalid = r.value == base::kReplacementChar && r.size == 1;
    if (!invalid) out.append(bytes.substr(0, static_cast<size_t>(r.size)));
    bytes.remove_prefix(static_cast<size_t>(r.size));
  }
  return out;
}

}  // namespace halvorn::transcripts
