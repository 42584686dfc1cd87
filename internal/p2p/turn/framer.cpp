#include "p2p/turn/turn.h"

namespace halvorn::p2p::turn {
namespace {

const base::Error errBadFraming("turn: bad STUN framing");

size_t wantedLength(const std::string& buf) {
  if (buf.size() < stun::kHeaderSize) return stun::kHeaderSize;
  auto length = (static_cast<uint8_t>(buf[2]) << 8) | static_cast<uint8_t>(buf[3]);
  return stun::kHeaderSize + static_cast<size_t>(length);
}

}  // namespace

base::Result<stun::Message> Framer::Read(Clock::time_point deadline) {
  Conn->SetReadDeadline(deadline);
  struct ClearDeadline {
    net::Conn& c;
    ~ClearDeadline() { c.SetReadDeadline(std::nullopt); }
  } clear{*Conn};
  char chunk[stun::kHeaderSize + stun::kMaxValueSize];
  while (true) {
    size_t wanted = wantedLength(buf_);
    if (buf_.size() == wanted) {
      std::string message;
      message.swap(buf_);
      auto m = stun::Decode(message);
      if (!m) return base::Fail(errBadFraming);
      return std::move(*m);
    }
    // Never more than the message still lacks: what follows it may belong to someone else.
    auto n = Conn->Read(std::span<char>(chunk, wanted - buf_.size()));
    if (!n) {
      if (n.error().Is(base::ErrTimeout)) return base::Fail(errTimedOut);
      return base::Fail(n.error());
    }
    if (*n == 0) return base::Fail(base::Error("EOF"));
    buf_.append(chunk, *n);
  }
}

}  // namespace halvorn::p2p::turn
