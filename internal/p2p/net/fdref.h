// The shared state of one socket descriptor: who is using it, whether it was closed, its
// deadlines and its Context. Private to this package.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::net {

class FdRef {
 public:
  explicit FdRef(int fd) : fd_(fd) {}
  ~FdRef();
  FdRef(const FdRef&) = delete;
  FdRef& operator=(const FdRef&) = delete;

  // The descriptor, held open until Release; -1 once Close was called.
  int Acquire();
  void Release();
  // Shuts the socket down at once (waking every waiter) and closes the descriptor when no
  // call uses it any more.
  void Close();
  bool Closed() const { return closed_.load(); }

  void SetDeadline(bool write, Deadline d);
  Deadline GetDeadline(bool write) const;
  // True when that deadline has passed: calls then fail at once, even with bytes waiting.
  bool Expired(bool write) const;
  void SetContext(const base::Context& ctx);
  std::optional<base::Context> GetContext() const;

  // Waits for readability or writability, the deadline, Close or the end of `ctx`.
  base::Status Wait(int fd, bool writable, Deadline deadline, const base::Context* ctx);

 private:
  static constexpr int64_t kNoDeadline = INT64_MAX;
  int fd_;
  mutable std::mutex mu_;  // guards users_, the close of fd_ and ctx_
  int users_ = 0;
  bool fdClosed_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> readDeadline_{kNoDeadline};
  std::atomic<int64_t> writeDeadline_{kNoDeadline};
  std::optional<base::Context> ctx_;
};

// Holds a descriptor open for the length of one call.
class FdUse {
 public:
  explicit FdUse(FdRef& ref) : ref_(ref), fd_(ref.Acquire()) {}
  ~FdUse() {
    if (fd_ >= 0) ref_.Release();
  }
  FdUse(const FdUse&) = delete;
  FdUse& operator=(const FdUse&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  FdRef& ref_;
  int fd_;
};

}  // namespace halvorn::p2p::net
