// Tuning of the TCP connections that carry interactive traffic between peers, relays and the
// local SSH server, and the splice that joins two connections byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "p2p/net/net.h"

namespace halvorn::p2p::sockopt {

struct KeepAlive {
  bool enabled = false;
  std::chrono::seconds idle{0};      // silence before the first probe
  std::chrono::seconds interval{0};  // between probes
  int count = 0;                     // unanswered probes before the connection is dropped
};

// Shared by every tuned connection and by the relay dialer.
inline constexpr KeepAlive InteractiveKeepAlive{true, std::chrono::seconds(15),
                                                std::chrono::seconds(5), 3};

// Per direction of a splice.
constexpr size_t kCopyBufferSize = 65536;
// A guarded write waits this long for progress and gives up on the 4th deadline in a row that
// passes without one byte written, so a peer that accepts nothing ends in about a minute.
constexpr auto kGuardedWriteDeadline = std::chrono::seconds(15);
constexpr int kMaxGuardedStalls = 3;
// How long TCP keeps retransmitting to a silent peer on a relayed plain-TCP leg.
constexpr int kRelayedLegMaxRTSeconds = 60;

// No-delay, and with `keepAlive` the interactive keep-alive, on the TCP socket under `conn`
// (through TLS layers); other connections are left alone. Errors are ignored.
void TuneInteractive(net::Conn& conn, bool keepAlive);

// No-delay and `ka` on the bare TCP socket `fd`, for a server that holds descriptors rather
// than connections. Errors are ignored.
void TuneSocket(int fd, const KeepAlive& ka);

// Bounds how long TCP retransmits unacknowledged data on the socket under `conn`
// (TCP_USER_TIMEOUT in milliseconds on Linux, TCP_MAXRT in seconds on Windows). Errors are
// ignored.
void SetUserTimeout(net::Conn& conn, int seconds);

// SetUserTimeout with kRelayedLegMaxRTSeconds.
void BoundStalledPeer(net::Conn& conn);

struct SpliceCounts {
  uint64_t aToB = 0;
  uint64_t bToA = 0;
  // The first read or write that failed; none when both directions reached their end.
  std::optional<base::Error> err;
};

// Copies A to B and B to A until both directions have ended, half-closing where it can; the
// guard flags bound writes into A and into B (see kGuardedWriteDeadline). A read that fails is
// not an end of stream: both connections are closed at once, so the other end sees an error
// too. Returns with both connections closed.
SpliceCounts Splice(std::shared_ptr<net::Conn> a, std::shared_ptr<net::Conn> b, bool guardA,
                    bool guardB);

}  // namespace halvorn::p2p::sockopt
