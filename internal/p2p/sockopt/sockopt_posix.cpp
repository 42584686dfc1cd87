#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "p2p/sockopt/splice_internal.h"

namespace halvorn::p2p::sockopt {

void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void setKeepAlive(int fd, const KeepAlive& ka) {
  int on = ka.enabled ? 1 : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (!ka.enabled) return;
  int idle = static_cast<int>(ka.idle.count());
  int interval = static_cast<int>(ka.interval.count());
  int count = ka.count;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void setAbortiveClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Linux has no TCP_MAXRT; TCP_USER_TIMEOUT bounds the same wait, in milliseconds.
void setUserTimeout(int fd, int seconds) {
  unsigned int ms = static_cast<unsigned int>(seconds) * 1000u;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

}  // namespace halvorn::p2p::sockopt
