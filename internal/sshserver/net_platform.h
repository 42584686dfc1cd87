// The server's TCP socket calls, one file per platform: the loopback listener, accepting, and
// waking a thread blocked on a socket.
#pragma once

#include <string>

#include "base/error.h"

namespace halvorn::sshserver {

// A socket listening on 127.0.0.1:port. On Linux the address may be reused at once (a restart
// is not refused while old connections linger); on Windows nobody else may bind it.
base::Result<int> listenLoopback(int port);
// The port a listener is bound to.
int localPort(int listener);
// The next connection (close-on-exec, blocking). Errors carry kAcceptClosed once the listener
// was woken for good, kAcceptAgain when accepting again at once is right (an interruption, a
// client gone before it was taken); any other error is worth a log line and a pause.
base::Result<int> acceptConn(int listener);
inline constexpr int kAcceptClosed = 1;
inline constexpr int kAcceptAgain = 2;
// Wakes every thread blocked on a connection; the descriptor stays open.
void shutdownSocket(int fd);
// Whether bytes have arrived on a connection that its reader has not taken yet.
bool unreadBytes(int fd);
void closeSocket(int fd);
// Wakes a blocked acceptConn for good (it then fails with kAcceptClosed); releaseListener
// frees the listener once the accept loop has ended.
void wakeListener(int listener);
void releaseListener(int listener);
// The poll events the connection loop asks libssh to watch a socket for.
extern const short kPollIn;
extern const short kPollOut;

// This machine's host name; "" when the system gives none.
std::string localHostName();

}  // namespace halvorn::sshserver
