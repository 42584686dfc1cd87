#include <algorithm>
#include <vector>

#include "base/base64.h"
#include "hostexec/fileops_platform.h"
#include "hostexec/files.h"

namespace halvorn::hostexec {
namespace {

// A multiple of 3, so the chunks' encodings join into the encoding of the whole.
constexpr size_t kEncodeChunk = 3 << 14;
// Room for the reply's text around the data, so it is never copied to grow.
constexpr size_t kReplyRoom = 128;

}  // namespace

base::Result<ReadCounts> readFile(const std::string& real, const std::string& virt, int64_t offset,
                                  int64_t length, std::string& base64) {
  auto file = openReader(real, virt);
  if (!file) return base::Fail(file.error());
  if (offset < 0) return base::Fail(negativeOffsetError());
  const int64_t total = (*file)->Size();
  ReadCounts piece{0, total};
  int64_t expected = std::clamp<int64_t>(total - std::min(offset, total), 0, length);
  base64.reserve(base64.size() + static_cast<size_t>((expected + 2) / 3 * 4) + kReplyRoom);
  // Encoded chunk by chunk, so a reply holds one copy of the data: its Base64.
  std::vector<char> chunk(kEncodeChunk);
  while (piece.count < length) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kEncodeChunk, length - piece.count));
    size_t got = 0;
    while (got < want) {
      auto n = (*file)->ReadAt(chunk.data() + got, want - got,
                               offset + piece.count + static_cast<int64_t>(got));
      if (!n) return base::Fail(n.error());
      if (*n == 0) break;
      got += *n;
    }
    base::AppendBase64(base64, std::string_view(chunk.data(), got));
    piece.count += static_cast<int64_t>(got);
    if (got < want) break;
  }
  return piece;
}

}  // namespace halvorn::hostexec
