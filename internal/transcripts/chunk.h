// Windows of whole lines of a growing transcript: the tail, older pieces, and what was
// appended since the last read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvorn::transcripts {

// A wanted piece is never larger than this; bigger budgets are cut to it.
inline constexpr int64_t kMaxBudget = int64_t{8} << 20;

struct Chunk {
  int64_t Size = 0;   // the file's size when opened
  int64_t Start = 0;  // the piece's byte range, Start <= End
  int64_t End = 0;
  std::string Data;  // the bytes from Start to End
  bool OK = false;   // the file was opened and its size read; else all else is zero
};

// The piece of the file at `path` near `offset` (-1: none) of about `budget` bytes. Modes
// "earlier" and "from" give the piece that ends at offset; any other mode continues from
// offset when `known` is `path` and little was appended since, else gives a fresh tail.
Chunk Read(const std::string& path, std::string_view known, int64_t offset, int64_t budget,
           std::string_view mode);

// The transcript-chunk reply: path and pending-question lines, then (when ok) size, start and
// end lines and the data; invalid UTF-8 removed.
std::string Format(std::string_view path, std::string_view pendingQuestion, const Chunk& chunk);

// The bytes with every byte at which no valid UTF-8 sequence begins dropped.
std::string Sanitize(std::string_view bytes);

}  // namespace halvorn::transcripts
