// What the socket code shared by every platform needs from each platform's file.
#pragma once

#include <string_view>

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
// Waits until `fd` is readable or writable, within the socket's own deadline and context.
base::Status waitBound(FdRef& ref, int fd, bool writable);

}  // namespace halvorn::p2p::net
