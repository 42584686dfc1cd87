#include "p2p/net/fdref.h"

#include <algorithm>
#include <chrono>

#include "p2p/net/fdref_platform.h"

namespace halvorn::p2p::net {
namespace {

int64_t toTicks(Deadline d) { return d ? d->time_since_epoch().count() : INT64_MAX; }

Deadline fromTicks(int64_t t) {
  if (t == INT64_MAX) return std::nullopt;
  return Clock::time_point(Clock::duration(t));
}

}  // namespace

FdRef::~FdRef() {
  if (!fdClosed_ && fd_ >= 0) closeSocket(fd_);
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
    closeSocket(fd_);
    fdClosed_ = true;
  }
}

void FdRef::Close() {
  std::lock_guard lock(mu_);
  if (closed_.exchange(true)) return;
  shutdownSocket(fd_);
  if (users_ == 0) {
    closeSocket(fd_);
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
    Clock::time_point until = now + pollSlice(ctx != nullptr);
    if (deadline) {
      if (now >= *deadline) return base::Fail(base::ErrTimeout);
      until = std::min(until, *deadline);
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    auto ready = pollOnce(fd, writable, static_cast<int>(std::max<int64_t>(ms, 0)));
    if (!ready) return base::Fail(ready.error());
    if (*ready) {
      if (closed_.load()) return base::Fail(base::ErrClosed);
      return {};
    }
  }
}

}  // namespace halvorn::p2p::net
