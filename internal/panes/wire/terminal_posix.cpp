#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "panes/wire/terminal.h"

namespace halvorn::panes {
namespace {

class PosixTerminal final : public Terminal {
 public:
  explicit PosixTerminal(base::Fd fd) : fd_(std::move(fd)) {}

  int Handle() const override { return fd_.Get(); }

  base::Result<size_t> TryRead(std::span<char> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_.Get(), buf.data(), buf.size());
      if (n > 0) return static_cast<size_t>(n);
      // A terminal in raw mode reads 0 only once it is hung up, as EIO says too.
      if (n == 0) return base::Fail(base::ErrClosed);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return size_t{0};
      return base::Fail(base::ErrnoError("read terminal", errno));
    }
  }

  base::Result<size_t> TryWrite(std::string_view data) override {
    for (;;) {
      ssize_t n = ::write(fd_.Get(), data.data(), data.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return size_t{0};
      return base::Fail(base::ErrnoError("write terminal", errno));
    }
  }

  base::Status Write(std::string_view data, const base::Conn& peer) override {
    while (!data.empty()) {
      auto n = TryWrite(data);
      if (!n) return base::Fail(n.error());
      data.remove_prefix(*n);
      if (data.empty()) break;
      // The end of the peer's sending ends the attachment: no wait outlasts it, nor a hang-up
      // (this side's shutdown included), which is reported whatever the events asked.
      pollfd p[2] = {{fd_.Get(), POLLOUT, 0}, {peer.Native(), POLLRDHUP, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR)
        return base::Fail(base::ErrnoError("poll", errno));
      if (p[1].revents != 0) return base::Fail(base::ErrClosed);
    }
    return {};
  }

 private:
  base::Fd fd_;
};

}  // namespace

std::unique_ptr<Terminal> AdoptTerminal(base::Fd passed) {
  if (!passed.Valid() || ::isatty(passed.Get()) != 1) return nullptr;
  // A description of its own: non-blocking here must not make the client's standard input
  // non-blocking, and the pane host must never make the terminal its controlling one.
  std::string path = "/proc/self/fd/" + std::to_string(passed.Get());
  base::Fd own(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!own.Valid() || ::isatty(own.Get()) != 1) return nullptr;
  return std::make_unique<PosixTerminal>(std::move(own));
}

}  // namespace halvorn::panes
