// The socket operations that are the same on every platform: the rest is in conn_posix.cpp and
// conn_windows.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "p2p/net/conn_platform.h"
#include "p2p/net/fdref.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::net {
namespace {

// A dial gives every address at least this long, as long as the caller's deadline allows.
constexpr auto kMinDialPerAddress = std::chrono::seconds(2);
// The resolver has no deadline of its own; a waiter looks at its Context this often.
constexpr auto kLookupPollInterval = std::chrono::milliseconds(50);

base::Error ctxError(const base::Context& ctx) {
  auto err = ctx.Err();
  return err ? *err : base::ErrTimeout;
}

}  // namespace

base::Result<base::Fd> dial(const base::Context& ctx, std::string_view host, int port, bool tcp) {
  auto where = fmt::format("dial {} {}", tcp ? "tcp" : "udp", JoinHostPort(host, port));
  if (port < 0 || port > 65535) return base::Fail(base::Error(where + ": invalid port"));
  auto addrs = LookupHost(ctx, host);
  if (!addrs) return base::Fail(addrs.error().Wrap(where));
  std::optional<base::Error> last;
  for (size_t i = 0; i < addrs->size(); ++i) {
    if (ctx.Done()) return base::Fail(ctxError(ctx).Wrap(where));
    auto left = ctx.Remaining();
    auto share = left / static_cast<long>(addrs->size() - i);
    if (share < kMinDialPerAddress) share = std::min<Clock::duration>(kMinDialPerAddress, left);
    auto fd = connectOne(ctx, (*addrs)[i], port, tcp, Clock::now() + share);
    if (fd) return fd;
    last = fd.error();
  }
  if (!last) return base::Fail(base::Error(where + ": no addresses"));
  return base::Fail(last->Wrap(where));
}

base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, std::string_view host) {
  if (isAddressLiteral(host)) return std::vector<std::string>{std::string(host)};
  struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::vector<std::string> addrs;
  };
  auto state = std::make_shared<Lookup>();
  // Detached: getaddrinfo cannot be interrupted, and the caller's context must be able to give
  // up on it. The thread owns its state through the shared pointer, so a waiter that gives up
  // first leaves it nothing freed to touch.
  std::thread([state, name = std::string(host)] {
    auto found = resolveName(name);
    {
      std::lock_guard lock(state->mu);
      state->rc = found.rc;
      state->addrs = std::move(found.addrs);
      state->done = true;
    }
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mu);
  while (!state->done) {
    if (ctx.Done()) return base::Fail(ctxError(ctx).Wrap("lookup " + std::string(host)));
    auto until = std::min(Clock::now() + ctx.Remaining(), Clock::now() + kLookupPollInterval);
    state->cv.wait_until(lock, until);
  }
  if (state->rc != 0) {
    return base::Fail(lookupError(host, state->rc));
  }
  if (state->addrs.empty()) return base::Failf("lookup {}: no addresses", host);
  return state->addrs;
}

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
