#include "panes/wire/remoteattachment.h"

#include <algorithm>
#include <cstring>

namespace halvorn::panes {

using base::Result;
using base::Status;

RemoteAttachment::RemoteAttachment(base::Conn conn)
    : conn_(std::move(conn)), src_(conn_), reader_(src_) {}

RemoteAttachment::~RemoteAttachment() { conn_.Shutdown(); }

Status RemoteAttachment::handshake(const std::string& line, base::Deadline deadline,
                                   std::optional<int> terminal) {
  auto fail = [&](const base::Error& e) -> Status {
    conn_.Shutdown();
    return std::unexpected(e);
  };
  auto sent = terminal ? base::WriteWithDescriptor(conn_, line, *terminal, deadline)
                       : conn_.Write(line, deadline);
  if (!sent) return fail(sent.error());
  src_.SetDeadline(deadline);
  auto reply = readLine(reader_);
  src_.SetDeadline(std::nullopt);
  if (!reply) return fail(reply.error());
  auto resp = decodeResponse(*reply);
  if (!resp) return fail(resp.error());
  if (!resp->ok) return fail(errorFromReply(*resp));
  return {};
}

Status RemoteAttachment::Close() {
  if (!closed_.exchange(true)) conn_.Shutdown();
  return {};
}

int64_t RemoteAttachment::ExitCode() { return exited_.Closed() ? exitCode_.load() : 0; }

void RemoteAttachment::nextFrameLocked() {
  auto f = readFrame(reader_);
  if (!f) {
    ended_ = framed_ = true;
    return;
  }
  switch (f->kind) {
    case frameData:
      pending_ = std::move(f->payload);
      pendingPos_ = 0;
      break;
    case frameExit:
      if (f->payload.size() == 4) exitCode_ = decodeExitCode(f->payload);
      ended_ = true;
      exited_.Close();
      break;
    case frameTerminal:
      terminal_ = true;
      break;
    case frameInputEnd:
      ended_ = detached_ = true;
      break;
    default:
      return;
  }
  framed_ = true;
}

Result<size_t> RemoteAttachment::Read(std::span<char> buf) {
  std::lock_guard lock(readMu_);
  while (pendingPos_ == pending_.size()) {
    if (ended_) return size_t{0};
    nextFrameLocked();
  }
  size_t n = std::min(buf.size(), pending_.size() - pendingPos_);
  std::memcpy(buf.data(), pending_.data() + pendingPos_, n);
  pendingPos_ += n;
  return n;
}

bool RemoteAttachment::TakesTerminal() {
  std::lock_guard lock(readMu_);
  while (!framed_) nextFrameLocked();
  return terminal_;
}

bool RemoteAttachment::Detached() {
  std::lock_guard lock(readMu_);
  return detached_;
}

bool RemoteAttachment::ReadReady() {
  std::lock_guard lock(readMu_);
  return ended_ || pendingPos_ < pending_.size() || reader_.Buffered() > 0;
}

Result<size_t> RemoteAttachment::Write(std::string_view data) {
  std::lock_guard lock(writeMu_);
  size_t sent = 0;
  while (sent < data.size()) {
    size_t n = std::min(maxFrameBytes, data.size() - sent);
    if (auto s = conn_.Write(encodeFrame(frameData, data.substr(sent, n))); !s) {
      return std::unexpected(s.error());
    }
    sent += n;
  }
  return sent;
}

Status RemoteAttachment::Resize(int64_t cols, int64_t rows) {
  auto clamp = [](int64_t v) {
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX));
  };
  std::lock_guard lock(writeMu_);
  return conn_.Write(encodeFrame(frameResize, encodeSize(clamp(cols), clamp(rows))));
}

}  // namespace halvorn::panes
