#include <winsock2.h>

#include <algorithm>
#include <chrono>

#include "base/win32.h"
#include "p2p/net/fdref.h"

// Winsock handles fit the descriptor type (kernel handles keep to 32 bits).

namespace halvorn::p2p::net {
namespace {

// A Context has no handle to wait on, and a socket shut down from another thread does not
// always wake WSAPoll, so a wait wakes this often to look.
constexpr auto kWakeSlice = std::chrono::milliseconds(50);

SOCKET sock(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }

int64_t toTicks(Deadline d) { return d ? d->time_since_epoch().count() : INT64_MAX; }

Deadline fromTicks(int64_t t) {
  if (t == INT64_MAX) return std::nullopt;
  return Clock::time_point(Clock::duration(t));
}

}  // namespace

FdRef::~FdRef() {
  if (!fdClosed_ && fd_ >= 0) ::closesocket(sock(fd_));
}

int FdRef::Acquire() {
  std::lock_guard lock(mu_);
  if (closed_.load()) return -1;
  ++users_;
  return fd_;
}

void FdRef::Release() {
  std::lock_guard lock(mu_);
  if (--users_ == 0 && closed_.load() && !fdClosed_) {
    ::closesocket(sock(fd_));
    fdClosed_ = true;
  }
}

void FdRef::Close() {
  std::lock_guard lock(mu_);
  if (closed_.exchange(true)) return;
  ::shutdown(sock(fd_), SD_BOTH);
  if (users_ == 0) {
    ::closesocket(sock(fd_));
    fdClosed_ = true;
  }
}

void FdRef::SetDeadline(bool write, Deadline d) {
  (write ? writeDeadline_ : readDeadline_).store(toTicks(d));
}

Deadline FdRef::GetDeadline(bool write) const {
  return fromTicks((write ? writeDeadline_ : readDeadline_).load());
}

bool FdRef::Expired(bool write) const {
  auto d = GetDeadline(write);
  return d && Clock::now() >= *d;
}

void FdRef::SetContext(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  ctx_ = ctx;
}

std::optional<base::Context> FdRef::GetContext() const {
  std::lock_guard lock(mu_);
  return ctx_;
}

base::Status FdRef::Wait(int fd, bool writable, Deadline deadline, const base::Context* ctx) {
  while (true) {
    if (closed_.load()) return base::Fail(base::ErrClosed);
    if (ctx) {
      if (auto err = ctx->Err()) return base::Fail(*err);
    }
    auto now = Clock::now();
    Clock::time_point until = now + kWakeSlice;
    if (deadline) {
      if (now >= *deadline) return base::Fail(base::ErrTimeout);
      until = std::min(until, *deadline);
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    WSAPOLLFD p{};
    p.fd = sock(fd);
    p.events = static_cast<short>(writable ? POLLWRNORM : POLLRDNORM);
    int n = ::WSAPoll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 0)));
    if (n > 0) {
      if (closed_.load()) return base::Fail(base::ErrClosed);
      return {};
    }
    if (n == SOCKET_ERROR) {
      return base::Fail(base::WinError("poll", static_cast<unsigned long>(WSAGetLastError())));
    }
  }
}

}  // namespace halvorn::p2p::net
