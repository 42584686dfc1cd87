#include "control/request_reader.h"

#include <cstring>

#include "base/strings.h"

namespace halvorn::control {

const base::Error ErrEOF = base::Error::Sentinel("EOF");

base::Status BufReader::fill() {
  if (r_ > 0) {
    std::memmove(buf_.get(), buf_.get() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  auto n = source_(std::span<char>(buf_.get() + w_, kBufferSize - w_));
  if (!n) return base::Fail(n.error());
  if (*n == 0) return base::Fail(ErrEOF);
  w_ += *n;
  return {};
}

base::Result<std::string_view> BufReader::ReadChunk() {
  size_t scanned = r_;
  while (true) {
    if (const void* nl = std::memchr(buf_.get() + scanned, '\n', w_ - scanned)) {
      size_t end = static_cast<const char*>(nl) - buf_.get() + 1;
      std::string_view chunk(buf_.get() + r_, end - r_);
      r_ = end;
      return chunk;
    }
    if (r_ == 0 && w_ == kBufferSize) {
      std::string_view chunk(buf_.get(), w_);
      r_ = w_;
      return chunk;
    }
    scanned = w_ - r_;  // fill() moves the unread bytes to the front
    if (auto f = fill(); !f) return base::Fail(f.error());
  }
}

base::Status BufReader::ReadAppend(std::string& out, size_t n) {
  while (n > 0) {
    if (r_ == w_) {
      r_ = w_ = 0;
      if (auto f = fill(); !f) return f;
    }
    size_t take = std::min(n, w_ - r_);
    out.append(buf_.get() + r_, take);
    r_ += take;
    n -= take;
  }
  return {};
}

std::string BufReader::TakeBuffered() {
  std::string rest(buf_.get() + r_, w_ - r_);
  r_ = w_ = 0;
  return rest;
}

size_t ContentLength(std::string_view lowerHead) {
  constexpr std::string_view kName = "content-length:";
  size_t at = lowerHead.find(kName);
  if (at == std::string_view::npos) return 0;
  size_t i = at + kName.size();
  while (i < lowerHead.size() && (lowerHead[i] == ' ' || lowerHead[i] == '\t')) ++i;
  size_t value = 0;
  for (; i < lowerHead.size() && lowerHead[i] >= '0' && lowerHead[i] <= '9'; ++i) {
    value = value * 10 + static_cast<size_t>(lowerHead[i] - '0');
    if (value > kMaxBody) return kMaxBody;  // the rest of the digits cannot bring it back
  }
  return value;
}

namespace {

bool headComplete(std::string_view block) {
  if (block == "\r\n") return true;
  if (block.size() >= 4 && block.ends_with("\r\n\r\n")) return true;
  return block.ends_with("\n\n");
}

}  // namespace

ReadResult ReadRequest(BufReader& rd) {
  RawRequest req;
  while (true) {
    auto chunk = rd.ReadChunk();
    if (!chunk) return {};
    req.head.append(*chunk);
    if (req.head.size() > kMaxHeaderBlock) return {};
    if (headComplete(req.head)) break;
  }
  size_t length = ContentLength(base::ToLowerASCII(req.head));
  if (auto got = rd.ReadAppend(req.body, length); !got) {
    // A cut-off body must never reach a route: its defaults would act on half a request.
    return {std::nullopt, got.error().Is(ErrEOF) ? ReadFailure::ShortBody : ReadFailure::Drop};
  }
  return {std::move(req), ReadFailure::Drop};
}

}  // namespace halvorn::control
