// The splice with its guarded-write deadline as a parameter, so tests need not wait a minute.
#pragma once

#include "p2p/sockopt/sockopt.h"

namespace halvorn::p2p::sockopt {

SpliceCounts spliceWith(std::shared_ptr<net::Conn> a, std::shared_ptr<net::Conn> b, bool guardA,
                        bool guardB, base::Clock::duration guardedWriteDeadline);

// The TCP socket under `conn`, unwrapping as many layers as there are; null when none.
net::SocketConn* tcpOf(net::Conn& conn);

// The platform's socket options.
void setNoDelay(int fd);
void setKeepAlive(int fd, const KeepAlive& ka);
void setUserTimeout(int fd, int seconds);
// The next close resets the connection instead of ending it cleanly.
void setAbortiveClose(int fd);

}  // namespace halvorn::p2p::sockopt
