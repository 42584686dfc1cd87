// What the socket code shared by every platform needs from each platform's file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/socket.h"
#include "p2p/net/fdref.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::net {

// The socket's own address, or its peer's; empty when it has none.
Addr sockAddr(int fd, bool peer);
// A connected non-blocking TCP (else UDP) socket to `host` (an address or a name to look up)
// and `port`.
base::Result<base::Fd> dial(const base::Context& ctx, std::string_view host, int port, bool tcp);
// True when `host` is an IPv4 or IPv6 address literal.
bool isAddressLiteral(std::string_view host);
// One connect attempt to an address literal, finished by `deadline` or the end of `ctx`.
base::Result<base::Fd> connectOne(const base::Context& ctx, const std::string& ip, int port,
                                  bool tcp, Clock::time_point deadline);

// What the system's resolver answered for a name: its code (0: found) and the distinct IPv4 and
// IPv6 addresses, in its order.
struct Resolved {
  int rc = 0;
  std::vector<std::string> addrs;
};
// Asks the resolver; blocks as long as it takes.
Resolved resolveName(const std::string& name);
// "lookup HOST: " and the resolver's text for the code `rc`.
base::Error lookupError(std::string_view host, int rc);
// Waits until `fd` is readable or writable, within the socket's own deadline and context.
base::Status waitBound(FdRef& ref, int fd, bool writable);

}  // namespace halvorn::p2p::net
