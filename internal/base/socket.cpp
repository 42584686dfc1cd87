#include "base/socket.h"

namespace halvorn::base {

const Error ErrTimeout = Error::Sentinel("i/o timeout");
const Error ErrClosed = Error::Sentinel("use of closed network connection");

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) Reset(o.Release());
  return *this;
}

int Fd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Status Conn::ReadFull(std::span<char> buf, Deadline deadline) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = Read(buf.subspan(got), deadline);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(ErrClosed.Wrap("unexpected EOF"));
    got += *n;
  }
  return {};
}

Listener& Listener::operator=(Listener&& o) noexcept {
  fd_ = std::move(o.fd_);
  closed_ = o.closed_.load();
  return *this;
}

}  // namespace halvorn::base
