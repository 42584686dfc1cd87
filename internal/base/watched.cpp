#include <algorithm>
#include <cstring>

#include "base/stream.h"

namespace halvorn::base {

Watched::Watched(std::unique_ptr<Stream> rw) : rw_(std::move(rw)) {
  reader_ = std::thread([this] { readAhead(); });
}

Watched::~Watched() { (void)Close(); }

void Watched::endLocked(std::optional<Error> failure) {
  if (ended_) return;
  if (failure) err_ = std::move(failure);
  if (closing_ && !err_) err_ = ErrClosed;
  ended_ = true;
  cond_.notify_all();
}

void Watched::readAhead() {
  std::unique_lock lock(mu_);
  while (true) {
    cond_.wait(lock, [this] { return closing_ || ended_ || (buf_.empty() && !through_); });
    if (closing_ || ended_) break;
    reading_ = true;
    lock.unlock();
    // Only this thread touches chunk_ while buf_ is empty.
    auto n = rw_->Read(chunk_);
    lock.lock();
    reading_ = false;
    if (!n) {
      endLocked(n.error());
      break;
    }
    if (*n == 0) break;
    buf_ = std::span<const char>(chunk_.data(), *n);
    cond_.notify_all();
  }
  endLocked(std::nullopt);
}

Result<size_t> Watched::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  std::unique_lock lock(mu_);
  cond_.wait(lock, [this] { return !buf_.empty() || ended_ || (through_ && !reading_); });
  if (!buf_.empty()) {
    size_t n = std::min(buf.size(), buf_.size());
    std::memcpy(buf.data(), buf_.data(), n);
    buf_ = buf_.subspan(n);
    if (buf_.empty()) cond_.notify_all();
    return n;
  }
  if (!ended_) {
    // A Through lives and the read-ahead stands still: this reader reads for it.
    lock.unlock();
    auto n = rw_->Read(buf);
    lock.lock();
    if (n && *n > 0) return n;
    endLocked(n ? std::nullopt : std::optional<Error>(n.error()));
  }
  if (err_) return Fail(*err_);
  return size_t{0};
}

Result<size_t> Watched::Write(std::string_view data) { return rw_->Write(data); }

Status Watched::Close() {
  std::call_once(closeOnce_, [this] {
    closeResult_ = rw_->Close();
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cond_.notify_all();
    if (reader_.joinable()) reader_.join();
  });
  return closeResult_;
}

Status Watched::CloseWrite() { return rw_->CloseWrite(); }

bool Watched::PeerClosed() const {
  std::lock_guard lock(mu_);
  return ended_ && buf_.empty();
}

Watched::Through::Through(Watched& w) : w_(w) {
  std::lock_guard lock(w_.mu_);
  w_.through_ = true;
}

Watched::Through::~Through() {
  std::lock_guard lock(w_.mu_);
  w_.through_ = false;
  w_.cond_.notify_all();
}

Stream* Watched::Through::Direct() {
  std::lock_guard lock(w_.mu_);
  if (w_.ended_ || w_.closing_ || w_.reading_ || !w_.buf_.empty()) return nullptr;
  return w_.rw_.get();
}

void Watched::Through::Ended(const Status& end) {
  std::lock_guard lock(w_.mu_);
  w_.endLocked(end ? std::nullopt : std::optional<Error>(end.error()));
}

std::shared_ptr<Watched> Watch(std::unique_ptr<Stream> conn) {
  return std::make_shared<Watched>(std::move(conn));
}

}  // namespace halvorn::base
