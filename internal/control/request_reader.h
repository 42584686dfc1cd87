// Reading one HTTP/1.1 request (head and body) from a byte source.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::control {

// The reader's buffer; a head chunk without a line feed is cut at this size.
inline constexpr size_t kBufferSize = 64 * 1024;
// A longer header block closes the connection without a reply.
inline constexpr size_t kMaxHeaderBlock = 1024 * 1024;
// Announced lengths are clamped to this; nothing past it is read as the body.
inline constexpr size_t kMaxBody = 16 * 1024 * 1024;

// The end of the byte stream, as BufReader reports it.
extern const base::Error ErrEOF;

// Reads at least one byte into the span; 0 at end of stream.
using ReadFn = std::function<base::Result<size_t>(std::span<char>)>;

// A fixed-size buffered reader over a byte source.
class BufReader {
 public:
  explicit BufReader(ReadFn source) : source_(std::move(source)), buf_(new char[kBufferSize]) {}

  // Everything up to and including the next line feed, or a full buffer when none comes.
  // The view stays valid until the next call.
  base::Result<std::string_view> ReadChunk();
  // Appends up to `n` bytes to `out`, growing it only as bytes arrive; stops early at the end
  // of the stream (ErrEOF) or on a failure.
  base::Status ReadAppend(std::string& out, size_t n);
  // Moves out whatever is buffered and not yet read.
  std::string TakeBuffered();

 private:
  base::Status fill();

  ReadFn source_;
  std::unique_ptr<char[]> buf_;  // left uninitialised: only bytes read are looked at
  size_t r_ = 0;                 // next unread byte
  size_t w_ = 0;                 // end of buffered bytes
};

// The head and body of one request as they arrived.
struct RawRequest {
  std::string head;
  std::string body;
};

// Why a request could not be read.
enum class ReadFailure {
  Drop,       // close without a reply: the head never completed, was too large, or reading failed
  ShortBody,  // the stream ended before the announced body
};

struct ReadResult {
  std::optional<RawRequest> request;
  ReadFailure failure = ReadFailure::Drop;
};

// Reads the header block and the announced body.
ReadResult ReadRequest(BufReader& rd);

// The first "content-length:" anywhere in the lower-cased head, clamped to 0 .. kMaxBody.
size_t ContentLength(std::string_view lowerHead);

}  // namespace halvorn::control
