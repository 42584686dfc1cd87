// The Framer fed from a byte stream: it returns whole messages or an error and never reads a
// byte past the message it assembles.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "p2p/turn/turn.h"

using namespace halvorn::p2p;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  auto reader = net::SocketConn::Adopt(halvorn::base::Fd(sv[0]));
  size_t fed = 0;
  while (fed < size) {
    ssize_t n = ::write(sv[1], data + fed, size - fed);
    if (n <= 0) break;
    fed += static_cast<size_t>(n);
  }
  ::close(sv[1]);
  turn::Framer framer(reader);
  // Each message returned must be the one whose header starts where the last one ended, with
  // all of its bytes fed. (Re-encoding is no measure: it pads a last attribute that decoding
  // accepted unpadded.)
  size_t at = 0;
  for (int i = 0; i < 64; ++i) {
    auto m = framer.Read(turn::Clock::now() + std::chrono::milliseconds(50));
    if (!m) break;
    if (fed - at < halvorn::p2p::stun::kHeaderSize) __builtin_trap();
    uint16_t type = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
    size_t length = static_cast<size_t>(data[at + 2] << 8 | data[at + 3]);
    at += halvorn::p2p::stun::kHeaderSize + length;
    if (at > fed || m->Type != type) __builtin_trap();
  }
  reader->Close();
  return 0;
}
