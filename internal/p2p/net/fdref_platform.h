// What the descriptor state shared by every platform needs from each platform's file.
#pragma once

#include <chrono>

#include "base/error.h"

namespace halvorn::p2p::net {

void closeSocket(int fd);
// Shuts both directions down, waking every call blocked on the socket.
void shutdownSocket(int fd);
// The longest one poll of a wait lasts before the wait looks at Close and its Context again.
std::chrono::milliseconds pollSlice(bool withContext);
// Polls `fd` once for at most `ms`: true when it is ready, false when the time passed or a
// signal cut the poll short.
base::Result<bool> pollOnce(int fd, bool writable, int ms);

}  // namespace halvorn::p2p::net
