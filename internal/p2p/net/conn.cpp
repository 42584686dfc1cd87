// The socket operations that are the same on every platform: the rest is in conn_posix.cpp and
// conn_windows.cpp.
#include <fmt/format.h>

#include "p2p/net/conn_platform.h"
#include "p2p/net/fdref.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::net {

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

base::Status SocketConn::WaitUntil(bool writable, Deadline deadline, const base::Context& ctx) {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  return ref_->Wait(use.fd(), writable, deadline, &ctx);
}

base::Status waitBound(FdRef& ref, int fd, bool writable) {
  auto ctx = ref.GetContext();
  return ref.Wait(fd, writable, ref.GetDeadline(writable), ctx ? &*ctx : nullptr);
}

base::Status SocketConn::WaitReadable() {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  return waitBound(*ref_, use.fd(), false);
}

base::Status SocketConn::WaitWritable() {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  return waitBound(*ref_, use.fd(), true);
}

void SocketConn::Close() { ref_->Close(); }
void SocketConn::SetReadDeadline(Deadline d) { ref_->SetDeadline(false, d); }
void SocketConn::SetWriteDeadline(Deadline d) { ref_->SetDeadline(true, d); }
void SocketConn::SetContext(const base::Context& ctx) { ref_->SetContext(ctx); }

Addr SocketConn::LocalAddr() const {
  FdUse use(*ref_);
  return use.ok() ? sockAddr(use.fd(), false) : Addr{};
}

Addr SocketConn::RemoteAddr() const {
  FdUse use(*ref_);
  return use.ok() ? sockAddr(use.fd(), true) : Addr{};
}

bool SocketConn::Control(const std::function<void(int fd)>& f) {
  FdUse use(*ref_);
  if (!use.ok()) return false;
  f(use.fd());
  return true;
}

base::Result<std::shared_ptr<SocketConn>> DialTCP(const base::Context& ctx, std::string_view host,
                                                  int port) {
  auto fd = dial(ctx, host, port, true);
  if (!fd) return base::Fail(fd.error());
  return SocketConn::Adopt(std::move(*fd));
}

base::Result<std::shared_ptr<SocketConn>> DialUDP(const base::Context& ctx, std::string_view host,
                                                  int port) {
  auto fd = dial(ctx, host, port, false);
  if (!fd) return base::Fail(fd.error());
  return SocketConn::Adopt(std::move(*fd));
}

Listener::Listener(base::Fd fd, int port)
    : ref_(std::make_unique<FdRef>(fd.Release())), port_(port) {}

Listener::~Listener() = default;

void Listener::Close() { ref_->Close(); }

}  // namespace halvorn::p2p::net
