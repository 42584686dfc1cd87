#include <winsock2.h>
#include <ws2tcpip.h>

// afunix.h uses the Winsock types declared above.
#include <afunix.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/socket.h"
#include "base/socket_windows.h"
#include "base/win32.h"

// AF_UNIX on Winsock. Sockets are non-blocking and every wait is a WSAPoll of at most
// kWakeSliceMs: a blocked call must notice a Shutdown or Close from another thread, and once a
// socket is shut down its next recv, send or accept fails at once, so each wait ends within one
// slice of it. Winsock handles are kernel handles, which keep to 32 bits (32-bit processes share
// them), so they fit the descriptor type.

namespace halvorn::base {
namespace {

constexpr int kWakeSliceMs = 200;
// A socket pair's loopback listener takes connections until its own client's arrives; past this
// many strangers something else is wrong.
constexpr int kPairAccepts = 16;

bool setNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// The errors that mean this side shut the socket down or closed it.
bool closedLocally(int err) {
  return err == WSAESHUTDOWN || err == WSAENOTSOCK || err == WSAEINTR || err == WSAEINVAL;
}

// One wait for `events` until the deadline, at most one slice: the events that came (0 when the
// slice passed; the caller then retries its call, which fails at once on a socket shut down
// meanwhile).
Result<short> pollSocket(SOCKET s, short events, Deadline deadline) {
  int timeoutMs = kWakeSliceMs;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return Fail(ErrTimeout);
    timeoutMs = static_cast<int>(std::min<long long>(left, kWakeSliceMs));
  }
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  if (WSAPoll(&p, 1, timeoutMs) == SOCKET_ERROR) {
    int err = WSAGetLastError();
    if (closedLocally(err)) return Fail(ErrClosed);
    return Fail(WinError("poll", static_cast<unsigned long>(err)));
  }
  return p.revents;
}

Status waitSocket(SOCKET s, short events, Deadline deadline) {
  auto r = pollSocket(s, events, deadline);
  if (!r) return Fail(r.error());
  return {};
}

bool fillAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

Error lastSocketError(std::string_view context) {
  return WinError(context, static_cast<unsigned long>(WSAGetLastError()));
}

// A socket nothing this process starts inherits, blocking or not.
Result<Fd> newSocket(int family, bool nonBlocking = true) {
  StartWinsock();
  SOCKET s = ::socket(family, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return Fail(lastSocketError("socket"));
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  Fd fd(static_cast<int>(s));
  if (nonBlocking && !setNonBlocking(s)) return Fail(lastSocketError("socket"));
  return fd;
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// True when a peek finds bytes, the end of the stream or a failure: what poll reports as
// readable, also for a socket shut down by this process, which WSAPoll may not report.
bool readableNow(SOCKET s) {
  char b;
  int n = ::recv(s, &b, 1, MSG_PEEK);
  return n >= 0 || WSAGetLastError() != WSAEWOULDBLOCK;
}

}  // namespace

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::closesocket(Sock(fd_));
  fd_ = fd;
}

Result<size_t> Conn::Read(std::span<char> buf, Deadline deadline) {
  if (!fd_.Valid()) return Fail(ErrClosed);
  const int want = static_cast<int>(std::min<size_t>(buf.size(), INT_MAX));
  while (true) {
    int n = ::recv(Sock(fd_.Get()), buf.data(), want, 0);
    if (n >= 0) return static_cast<size_t>(n);
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      if (auto w = waitSocket(Sock(fd_.Get()), POLLRDNORM, deadline); !w) return Fail(w.error());
      continue;
    }
    if (closedLocally(err)) return Fail(ErrClosed);
    return Fail(WinError("read", static_cast<unsigned long>(err)));
  }
}

Status Conn::Write(std::string_view data, Deadline deadline) {
  if (!fd_.Valid()) return Fail(ErrClosed);
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
    int n = ::send(Sock(fd_.Get()), data.data(), chunk, 0);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    int err = n < 0 ? WSAGetLastError() : WSAEWOULDBLOCK;
    if (err == WSAEWOULDBLOCK) {
      if (auto w = waitSocket(Sock(fd_.Get()), POLLWRNORM, deadline); !w) return Fail(w.error());
      continue;
    }
    if (closedLocally(err)) return Fail(ErrClosed);
    return Fail(WinError("write", static_cast<unsigned long>(err)));
  }
  return {};
}

Result<size_t> Conn::TryWrite(std::string_view data) {
  if (!fd_.Valid()) return Fail(ErrClosed);
  const int chunk = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
  int n = ::send(Sock(fd_.Get()), data.data(), chunk, 0);
  if (n >= 0) return static_cast<size_t>(n);
  int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return size_t{0};
  if (closedLocally(err)) return Fail(ErrClosed);
  return Fail(WinError("write", static_cast<unsigned long>(err)));
}

void Conn::ShutdownWrite() {
  if (fd_.Valid()) ::shutdown(Sock(fd_.Get()), SD_SEND);
}

void Conn::Shutdown() {
  if (fd_.Valid()) ::shutdown(Sock(fd_.Get()), SD_BOTH);
}

// Windows sockets carry no descriptors: the data goes alone, and none arrives.
Status WriteWithDescriptor(Conn& conn, std::string_view data, int, Deadline deadline) {
  return conn.Write(data, deadline);
}

Result<size_t> ReadWithDescriptor(Conn& conn, std::span<char> buf, Fd&, Deadline deadline) {
  return conn.Read(buf, deadline);
}

// The socket's access list (the protected data folder's, inherited) admits only this user and
// LocalSystem, so every peer that could connect is this user.
Result<unsigned> PeerUID(const Conn&) { return OwnUID(); }

unsigned OwnUID() { return 0; }

Result<Listener> Listener::ListenUnix(const std::string& path) {
  sockaddr_un addr;
  if (!fillAddr(path, addr)) return Failf("listen unix {}: path too long", path);
  auto fd = newSocket(AF_UNIX);
  if (!fd) return Fail(fd.error());
  SOCKET s = Sock(fd->Get());
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(WinError(fmt::format("listen unix {}: bind", path),
                         static_cast<unsigned long>(WSAGetLastError())));
  }
  if (::listen(s, SOMAXCONN) != 0) {
    int err = WSAGetLastError();
    DeleteFileW(Wide(path).c_str());
    return Fail(
        WinError(fmt::format("listen unix {}: listen", path), static_cast<unsigned long>(err)));
  }
  return Listener(std::move(*fd));
}

Result<Conn> Listener::Accept() {
  while (true) {
    if (closed_.load()) return Fail(ErrClosed);
    SOCKET c = ::accept(Sock(fd_.Get()), nullptr, nullptr);
    if (c != INVALID_SOCKET) {
      Fd fd(static_cast<int>(c));
      if (closed_.load()) return Fail(ErrClosed);
      SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
      if (!setNonBlocking(c)) continue;
      return Conn(std::move(fd));
    }
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      if (auto w = waitSocket(Sock(fd_.Get()), POLLRDNORM, std::nullopt); !w) {
        if (closed_.load()) return Fail(ErrClosed);
        return Fail(w.error());
      }
      continue;
    }
    if (err == WSAECONNRESET || err == WSAEINTR) continue;
    if (closed_.load()) return Fail(ErrClosed);
    return Fail(WinError("accept", static_cast<unsigned long>(err)));
  }
}

void Listener::Close() {
  if (closed_.exchange(true)) return;
  if (fd_.Valid()) ::shutdown(Sock(fd_.Get()), SD_BOTH);
}

Result<Conn> DialUnix(const std::string& path, Deadline deadline) {
  sockaddr_un addr;
  if (!fillAddr(path, addr)) return Failf("dial unix {}: path too long", path);
  auto fd = newSocket(AF_UNIX);
  if (!fd) return Fail(fd.error());
  SOCKET s = Sock(fd->Get());
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      return Fail(WinError(fmt::format("dial unix {}", path), static_cast<unsigned long>(err)));
    }
    short revents = 0;
    while (revents == 0) {
      auto r = pollSocket(s, POLLWRNORM, deadline);
      if (!r) return Fail(r.error());
      revents = *r;
    }
    int soErr = 0;
    int len = sizeof soErr;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
    if (soErr == 0 && (revents & POLLWRNORM) == 0) soErr = WSAECONNREFUSED;
    if (soErr != 0) {
      return Fail(WinError(fmt::format("dial unix {}", path), static_cast<unsigned long>(soErr)));
    }
  }
  return Conn(std::move(*fd));
}

// Winsock has no socketpair: a loopback TCP connection stands in. Its listener admits only its
// own client's connection (compared by address), and nothing else may bind its port meanwhile.
Result<std::pair<Conn, Conn>> ConnPair() {
  auto ln = newSocket(AF_INET, false);
  if (!ln) return Fail(ln.error().Wrap("socketpair"));
  SOCKET l = Sock(ln->Get());
  BOOL exclusive = TRUE;
  setsockopt(l, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Fail(lastSocketError("socketpair"));
  }
  auto client = newSocket(AF_INET, false);
  if (!client) return Fail(client.error().Wrap("socketpair"));
  SOCKET c = Sock(client->Get());
  sockaddr_in own{};
  len = sizeof own;
  if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(c, reinterpret_cast<sockaddr*>(&own), &len) != 0) {
    return Fail(lastSocketError("socketpair"));
  }
  for (int i = 0; i < kPairAccepts; ++i) {
    sockaddr_in peer{};
    len = sizeof peer;
    SOCKET a = ::accept(l, reinterpret_cast<sockaddr*>(&peer), &len);
    if (a == INVALID_SOCKET) return Fail(lastSocketError("socketpair"));
    Fd served(static_cast<int>(a));
    if (!sameAddress(peer, own)) continue;
    SetHandleInformation(reinterpret_cast<HANDLE>(a), HANDLE_FLAG_INHERIT, 0);
    // Single bytes (wake-ups) go out at once.
    BOOL on = TRUE;
    for (SOCKET s : {a, c}) {
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      if (!setNonBlocking(s)) return Fail(lastSocketError("socketpair"));
    }
    return std::pair{Conn(std::move(served)), Conn(std::move(*client))};
  }
  return Fail(Error("socketpair: the loopback listener met only strangers"));
}

Result<std::vector<size_t>> WaitReadable(std::span<const Conn* const> conns, Deadline deadline) {
  // Closed connections are left out, as poll leaves out negative descriptors.
  std::vector<WSAPOLLFD> set;
  std::vector<size_t> index;
  for (size_t i = 0; i < conns.size(); ++i) {
    if (!conns[i]->Valid()) continue;
    WSAPOLLFD p{};
    p.fd = Sock(conns[i]->Native());
    p.events = POLLRDNORM;
    set.push_back(p);
    index.push_back(i);
  }
  while (true) {
    int timeoutMs = kWakeSliceMs;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, kWakeSliceMs));
    }
    if (set.empty()) {
      Sleep(static_cast<DWORD>(timeoutMs));
    } else {
      for (auto& p : set) p.revents = 0;
      if (WSAPoll(set.data(), static_cast<ULONG>(set.size()), timeoutMs) == SOCKET_ERROR) {
        return Fail(lastSocketError("poll"));
      }
    }
    std::vector<size_t> ready;
    for (size_t i = 0; i < set.size(); ++i) {
      if (set[i].revents != 0 || readableNow(set[i].fd)) ready.push_back(index[i]);
    }
    if (!ready.empty() || (deadline && Clock::now() >= *deadline)) return ready;
  }
}

// Windows has no SIGPIPE: a write to a closed connection fails with an error instead.
void IgnoreSigpipe() {}

}  // namespace halvorn::base
