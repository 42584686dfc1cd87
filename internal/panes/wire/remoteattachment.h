// A window's live stream over its own connection to the pane host, in frame mode.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/socket.h"
#include "panes/client.h"
#include "panes/wire/connsource.h"
#include "panes/wire/protocol.h"

namespace halvorn::panes {

class RemoteAttachment : public Attachment {
 public:
  explicit RemoteAttachment(base::Conn conn);
  ~RemoteAttachment() override;

  // Sends the attach line, with `terminal` passed along when given, and reads its reply before
  // the deadline; the connection is closed on failure.
  base::Status handshake(const std::string& line, base::Deadline deadline,
                         std::optional<int> terminal = std::nullopt);

  base::Status Close() override;
  int64_t ExitCode() override;
  base::Signal Exited() override { return exited_; }
  base::Result<size_t> Read(std::span<char> buf) override;
  base::Status Resize(int64_t cols, int64_t rows) override;
  base::Result<size_t> Write(std::string_view data) override;

  // Whether Read returns without waiting for the socket: it holds bytes read ahead, or the end.
  bool ReadReady();
  // Waits for the first frame: whether the host took the terminal passed with the request (it
  // then writes the output there itself, and Read only waits for the end).
  bool TakesTerminal();
  // Whether the stream ended with a detach at the terminal the host took.
  bool Detached();
  // The socket, for a caller that waits on it beside other things.
  const base::Conn& Socket() const { return conn_; }

 private:
  base::Conn conn_;
  ConnSource src_;
  BufReader reader_;

  // Reads one frame and applies it; readMu_ held.
  void nextFrameLocked();

  std::mutex readMu_;  // guards reading frames (src_, reader_) and the state below to detached_
  std::string pending_;
  size_t pendingPos_ = 0;
  bool ended_ = false;
  bool framed_ = false;    // a frame other than one of an unknown kind has come, or the end
  bool terminal_ = false;  // the host took the terminal
  bool detached_ = false;

  std::mutex writeMu_;  // one frame at a time onto conn_
  base::Signal exited_;
  std::atomic<int32_t> exitCode_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace halvorn::panes
