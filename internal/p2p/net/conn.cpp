// The socket operations that are the same on every platform; conn_posix.cpp and
// conn_windows.cpp make the system calls they rest on.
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
// Connections the system holds for a listener until Accept takes them; past that it drops the
// handshakes of new ones.
constexpr int kListenBacklog = 128;

base::Error ctxError(const base::Context& ctx) {
  auto err = ctx.Err();
  return err ? *err : base::ErrTimeout;
}

// The endpoint of an IPv4 or IPv6 address literal and a port; nothing when `ip` is not one.
std::optional<Endpoint> literalEndpoint(const std::string& ip, int port) {
  Endpoint e;
  e.port = static_cast<uint16_t>(port);
  if (ipFromText(false, ip.c_str(), e.ip.data())) return e;
  e.v6 = true;
  if (ipFromText(true, ip.c_str(), e.ip.data())) return e;
  return std::nullopt;
}

// The socket's own address, or its peer's; empty when it has none.
Addr sockAddr(int fd, bool peer) {
  auto e = socketEndpoint(fd, peer);
  if (!e) return {};
  return {ipText(*e), e->port};
}

// The distinct addresses the resolver gave for `name`, in its order, and its code (0: found).
struct Resolved {
  int rc = 0;
  std::vector<std::string> addrs;
};

Resolved resolveName(const std::string& name) {
  std::vector<Endpoint> found;
  Resolved r;
  r.rc = resolveEndpoints(name, found);
  for (const auto& e : found) {
    auto text = ipText(e);
    if (std::find(r.addrs.begin(), r.addrs.end(), text) == r.addrs.end()) {
      r.addrs.push_back(std::move(text));
    }
  }
  return r;
}

// One connect attempt to an address literal, finished by `deadline` or the end of `ctx`.
base::Result<base::Fd> connectOne(const base::Context& ctx, const std::string& ip, int port,
                                  bool tcp, Clock::time_point deadline) {
  auto to = literalEndpoint(ip, port);
  if (!to) return base::Failf("bad address {}", ip);
  auto fd = openSocket(to->v6, tcp, "socket");
  if (!fd) return base::Fail(fd.error());
  auto connected = startConnect(fd->Get(), *to);
  if (!connected) return base::Fail(connected.error());
  if (*connected) return fd;
  FdRef waiter(-1);
  auto w = waiter.Wait(fd->Get(), true, deadline, &ctx);
  if (!w) return base::Fail(w.error());
  if (auto st = connectOutcome(fd->Get()); !st) return base::Fail(st.error());
  return fd;
}

// A connected non-blocking TCP (else UDP) socket to `host` (an address or a name to look up)
// and `port`.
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

// Waits until `fd` is readable or writable, within the socket's own deadline and context.
base::Status waitBound(FdRef& ref, int fd, bool writable) {
  auto ctx = ref.GetContext();
  return ref.Wait(fd, writable, ref.GetDeadline(writable), ctx ? &*ctx : nullptr);
}

}  // namespace

base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, std::string_view host) {
  if (literalEndpoint(std::string(host), 0)) return std::vector<std::string>{std::string(host)};
  struct Lookup {
    std::mutex mu;  // guards done, rc and addrs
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

SocketConn::SocketConn(base::Fd fd, bool tcp)
    : ref_(std::make_unique<FdRef>(fd.Release())), tcp_(tcp) {}

SocketConn::~SocketConn() = default;

std::shared_ptr<SocketConn> SocketConn::Adopt(base::Fd fd) {
  const bool tcp = adoptSocket(fd.Get());
  return std::shared_ptr<SocketConn>(new SocketConn(std::move(fd), tcp));
}

base::Result<size_t> SocketConn::Read(std::span<char> buf) {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  if (ref_->Expired(false)) return base::Fail(base::ErrTimeout);
  while (true) {
    auto a = recvOnce(use.fd(), buf);
    if (ref_->Closed()) return base::Fail(base::ErrClosed);
    if (a.kind == Attempt::kDone) return a.n;
    if (a.kind == Attempt::kRetry) continue;
    if (a.kind == Attempt::kFailed) return base::Fail(socketError("read", a.code));
    if (auto w = waitBound(*ref_, use.fd(), false); !w) return base::Fail(w.error());
  }
}

WriteResult SocketConn::Write(std::string_view data) {
  WriteResult r;
  FdUse use(*ref_);
  if (!use.ok()) {
    r.status = base::Fail(base::ErrClosed);
    return r;
  }
  if (ref_->Expired(true)) {
    r.status = base::Fail(base::ErrTimeout);
    return r;
  }
  while (r.n < data.size()) {
    auto a = sendOnce(use.fd(), data.substr(r.n));
    if (ref_->Closed()) {
      r.status = base::Fail(base::ErrClosed);
      return r;
    }
    if (a.kind == Attempt::kDone) {
      r.n += a.n;
      continue;
    }
    if (a.kind == Attempt::kRetry) continue;
    if (a.kind == Attempt::kFailed) {
      r.status = base::Fail(socketError("write", a.code));
      return r;
    }
    if (auto w = waitBound(*ref_, use.fd(), true); !w) {
      r.status = base::Fail(w.error());
      return r;
    }
  }
  return r;
}

base::Status SocketConn::CloseWrite() {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  return shutdownWrite(use.fd());
}

base::Status SocketConn::WaitUntil(bool writable, Deadline deadline, const base::Context& ctx) {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  return ref_->Wait(use.fd(), writable, deadline, &ctx);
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

base::Result<std::unique_ptr<Listener>> Listener::ListenTCP(std::string_view host, int port) {
  auto where = "listen tcp " + JoinHostPort(host, port);
  auto at = literalEndpoint(std::string(host), port);
  if (!at) return base::Fail(base::Error(where + ": not an IP address"));
  auto fd = openSocket(at->v6, true, where + ": socket");
  if (!fd) return base::Fail(fd.error());
  if (auto st = bindAndListen(fd->Get(), *at, kListenBacklog, where); !st) {
    return base::Fail(st.error());
  }
  int bound = sockAddr(fd->Get(), false).port;
  return std::unique_ptr<Listener>(new Listener(std::move(*fd), bound));
}

base::Result<std::shared_ptr<SocketConn>> Listener::Accept() {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  while (true) {
    base::Fd conn;
    auto a = acceptOnce(use.fd(), conn);
    // A connection taken as Close came is closed with `conn`.
    if (ref_->Closed()) return base::Fail(base::ErrClosed);
    if (a.kind == Attempt::kDone) return SocketConn::Adopt(std::move(conn));
    if (a.kind == Attempt::kRetry) continue;
    if (a.kind == Attempt::kFailed) return base::Fail(socketError("accept", a.code));
    if (auto w = ref_->Wait(use.fd(), false, std::nullopt, nullptr); !w) {
      return base::Fail(w.error());
    }
  }
}

void Listener::Close() { ref_->Close(); }

}  // namespace halvorn::p2p::net
