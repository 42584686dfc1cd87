// The socket services the client's owner thread needs, one implementation file per platform.
// Descriptors are ints on both platforms (Winsock handles fit, as in base/socket.h).
#pragma once

#include "base/error.h"

namespace halvorn::sshdial {

// The null device, given to libssh as its known-hosts files so it reads none.
extern const char* const kNullDevice;

// Whether libssh may read a TCP connection's own socket. Where it does, activity is what libssh
// counts as read; elsewhere (Winsock under Wine showed bytes arriving unseen) every connection
// goes through the pumped pair, whose reads are the activity.
extern const bool kLendTCP;

// A second descriptor for the socket `fd`, for libssh to own and close.
base::Result<int> dupSocket(int fd);
// Sends small packets at once: a channel open and its exec request go out back to back, and
// waiting for the first one's acknowledgement costs a delayed-ACK period per exec.
void setNoDelay(int fd);
// Ends both directions of the socket: a thread blocked on it, or libssh, sees the end.
void shutdownSocket(int fd);
void closeSocket(int fd);
// Back to blocking mode (a blocking libssh server in the tests wants it).
void setBlocking(int fd);

struct Ready {
  bool woken = false;
};
// Waits until `fd` is readable (or writable when `wantWrite`), `wakeFd` is readable, or
// `timeoutMs` passes.
base::Result<Ready> waitSocket(int fd, bool wantWrite, int wakeFd, int timeoutMs);

}  // namespace halvorn::sshdial
