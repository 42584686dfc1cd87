// What a session channel's connection thread shares with the threads working for it, and the
// window menu's view of the session.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/socket.h"
#include "panes/client.h"
#include "sshserver/menu/menu.h"

namespace halvorn::sshserver {

// What the session's own thread and the menu's or the hub's threads share.
struct SessionShared {
  std::mutex mu;  // guards term, cols, rows and att
  std::string term = "xterm-256color";
  long long cols = 80;
  long long rows = 24;
  std::shared_ptr<panes::Attachment> att;
  std::atomic<bool> closed{false};  // the channel's requests have ended
};

// The window menu's view of a session: its input and output are the far end of a socket pair
// whose near end the connection's thread joins to the channel.
class SocketMenuSession final : public MenuSession {
 public:
  SocketMenuSession(base::Conn conn, std::shared_ptr<SessionShared> shared)
      : conn_(std::move(conn)), shared_(std::move(shared)) {}

  base::Result<size_t> ReadInput(std::span<char> buf) override { return conn_.Read(buf); }
  base::Status WriteOutput(std::string_view data) override { return conn_.Write(data); }
  std::pair<int64_t, int64_t> Size() override {
    std::lock_guard lock(shared_->mu);
    return {shared_->cols, shared_->rows};
  }
  std::pair<int64_t, int64_t> SetAttachment(std::shared_ptr<panes::Attachment> att) override {
    std::lock_guard lock(shared_->mu);
    shared_->att = std::move(att);
    return {shared_->cols, shared_->rows};
  }
  void End() {
    SetAttachment(nullptr);
    conn_.Shutdown();
  }

 private:
  base::Conn conn_;
  std::shared_ptr<SessionShared> shared_;
};

}  // namespace halvorn::sshserver
