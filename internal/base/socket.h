// Stream sockets with deadlines: AF_UNIX listeners and connections.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace halvorn::base {

extern const Error ErrTimeout;  // "i/o timeout"
extern const Error ErrClosed;   // "use of closed network connection"

// An owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

using Deadline = std::optional<Clock::time_point>;

// A connected stream socket. Read and Write may run on two threads at once; Shutdown from a
// third wakes both.
class Conn {
 public:
  Conn() = default;
  explicit Conn(Fd fd) : fd_(std::move(fd)) {}
  Conn(Conn&&) = default;
  Conn& operator=(Conn&&) = default;

  bool Valid() const { return fd_.Valid(); }
  int Native() const { return fd_.Get(); }

  // Reads what is there (at least one byte); 0 at end of stream.
  Result<size_t> Read(std::span<char> buf, Deadline deadline = std::nullopt);
  // Writes everything or fails.
  Status Write(std::string_view data, Deadline deadline = std::nullopt);
  // Writes what the socket takes now, without waiting: 0 when it takes nothing.
  Result<size_t> TryWrite(std::string_view data);
  // Reads until `buf` is full; ErrClosed-wrapped "unexpected EOF" when the stream ends early.
  Status ReadFull(std::span<char> buf, Deadline deadline = std::nullopt);
  void ShutdownWrite();
  // Wakes blocked readers and writers; later calls fail with ErrClosed.
  void Shutdown();
  void Close() { fd_.Reset(); }

 private:
  Fd fd_;
};

// Descriptor passing: `fd` rides on the first byte of `data`, and ReadWithDescriptor hands the
// reader of that byte a close-on-exec copy; a reader that uses Read drops it. Windows sockets
// carry no descriptors: there the data goes alone and none arrives.
Status WriteWithDescriptor(Conn& conn, std::string_view data, int fd,
                           Deadline deadline = std::nullopt);
// Read, also taking a descriptor that came with the bytes into `received` (closing the one held
// there); one per read at most, the kernel drops any more.
Result<size_t> ReadWithDescriptor(Conn& conn, std::span<char> buf, Fd& received,
                                  Deadline deadline = std::nullopt);

// The peer's user id of a connected AF_UNIX socket.
Result<unsigned> PeerUID(const Conn& conn);
unsigned OwnUID();

class Listener {
 public:
  Listener() = default;
  // Binds and listens on `path` (mode 0600 after bind); refuses an existing file.
  static Result<Listener> ListenUnix(const std::string& path);
  Listener(Listener&& o) noexcept : fd_(std::move(o.fd_)), closed_(o.closed_.load()) {}
  Listener& operator=(Listener&& o) noexcept;

  // Blocks for the next connection; ErrClosed once Close() was called.
  Result<Conn> Accept();
  void Close();
  bool Closed() const { return closed_.load(); }
  int Native() const { return fd_.Get(); }

 private:
  explicit Listener(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
  std::atomic<bool> closed_{false};
};

// Connects to the AF_UNIX socket at `path`, giving up at the deadline. A peer whose backlog is
// full is busy: the dial tries again until the deadline, then fails with EAGAIN as its code.
Result<Conn> DialUnix(const std::string& path, Deadline deadline = std::nullopt);

// Two connected sockets (one can wake a thread that waits on the other).
Result<std::pair<Conn, Conn>> ConnPair();

// Waits until one of `conns` can be read (bytes, the end of the stream or a failure) or the
// deadline passes; the indexes of those that can, none at the deadline.
Result<std::vector<size_t>> WaitReadable(std::span<const Conn* const> conns, Deadline deadline);

// Ignores SIGPIPE process-wide (writes use MSG_NOSIGNAL too).
void IgnoreSigpipe();

}  // namespace halvorn::base
