// The routing-message reader on bytes alone, so that it builds and is checked everywhere. The
// layout is the kernel's stable wire format: a 16-byte header (length, type, flags, sequence,
// sender), each message padded to 4 bytes.
#include <cstdint>
#include <cstring>

#include "p2p/netmon/netmon.h"

namespace halvorn::p2p::netmon {
namespace {

struct MsgHeader {
  std::uint32_t len;
  std::uint16_t type;
  std::uint16_t flags;
  std::uint32_t seq;
  std::uint32_t pid;
};
static_assert(sizeof(MsgHeader) == 16);

constexpr std::size_t kAlign = 4;
// Link and address messages: a new or removed link, a new or removed address.
constexpr std::uint16_t kNewLink = 16, kDelLink = 17, kNewAddr = 20, kDelAddr = 21;

}  // namespace

bool netlinkHasChange(const char* data, size_t len) {
  size_t off = 0;
  while (len - off >= sizeof(MsgHeader)) {
    MsgHeader h;
    std::memcpy(&h, data + off, sizeof h);
    if (h.len < sizeof(MsgHeader) || h.len > len - off) return true;
    switch (h.type) {
      case kNewLink:
      case kDelLink:
      case kNewAddr:
      case kDelAddr:
        return true;
      default:
        break;
    }
    size_t step = (static_cast<size_t>(h.len) + kAlign - 1) & ~(kAlign - 1);
    off += step < len - off ? step : len - off;
  }
  // A tail too short for a header is malformed.
  return off != len;
}

}  // namespace halvorn::p2p::netmon
