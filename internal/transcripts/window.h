// The window computation over any positioned-read source, apart from opening files.
#pragma once

#include <cstdint>
#include <string_view>

#include "transcripts/chunk.h"

namespace halvorn::transcripts {

// Searches read at most this much at a time.
inline constexpr int64_t kSearchStep = 64 << 10;

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to `n` bytes at `offset`; fewer only at the end of the data or on an error.
  virtual int64_t ReadAt(char* buf, int64_t n, int64_t offset) = 0;
};

// Read's steps after the file was opened and measured at `size` bytes.
Chunk readWindow(Source& src, int64_t size, bool samePath, int64_t offset, int64_t budget,
                 std::string_view mode);

}  // namespace halvorn::transcripts
