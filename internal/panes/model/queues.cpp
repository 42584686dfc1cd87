#include "panes/model/queues.h"

#include <cstring>

#include "panes/client.h"

namespace halvorn::panes {

InputQueue::InputQueue(std::function<base::Status(std::string_view)> write,
                       std::function<void(const base::Error&)> onFail,
                       std::function<base::Result<size_t>(std::string_view)> tryWrite)
    : write_(std::move(write)),
      onFail_(std::move(onFail)),
      tryWrite_(std::move(tryWrite)),
      writer_([this] { run(); }) {}

InputQueue::~InputQueue() {
  close();
  writer_.join();
}

base::Status InputQueue::push(std::string_view data) {
  if (data.empty()) return {};
  std::unique_lock lock(mu_);
  if (closed_) return base::Fail(ErrExited);
  if (buf_.size() + data.size() > kInputLimit)
    return base::Failf("panes: the program isn't reading its input");
  if (tryWrite_ && buf_.empty() && !busy_) {
    // Nothing is ahead of these bytes, so they may go straight to the program.
    auto n = tryWrite_(data.substr(0, kInputWriteMax));
    if (!n) {
      closed_ = true;
      lock.unlock();
      cond_.notify_one();
      onFail_(n.error());
      return {};
    }
    data.remove_prefix(*n);
    if (data.empty()) return {};
  }
  buf_.append(data);
  lock.unlock();
  cond_.notify_one();
  return {};
}

void InputQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    buf_.clear();
  }
  cond_.notify_one();
}

void InputQueue::run() {
  for (;;) {
    std::string batch;
    {
      std::unique_lock lock(mu_);
      busy_ = false;
      cond_.wait(lock, [&] { return closed_ || !buf_.empty(); });
      if (closed_) return;
      batch.swap(buf_);
      busy_ = true;
    }
    for (size_t at = 0; at < batch.size(); at += kInputWriteMax) {
      std::string_view piece = std::string_view(batch).substr(at, kInputWriteMax);
      if (auto s = write_(piece); !s) {
        close();
        onFail_(s.error());
        return;
      }
    }
  }
}

bool OutQueue::push(std::string_view data) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return true;
    if (sink_ && head_ == buf_.size() && !inFlight_ && !flush_) {
      switch (sink_(data)) {
        case SinkResult::sent:
          return true;
        case SinkResult::partial:
          flush_ = true;
          cond_.notify_all();
          return true;
        case SinkResult::refused:
          break;
      }
    }
    if (buf_.size() - head_ + data.size() > kOutputLimit) return false;
    if (head_ > 0 && head_ == buf_.size()) {
      buf_.clear();
      head_ = 0;
    }
    buf_.append(data);
  }
  cond_.notify_all();
  return true;
}

void OutQueue::reset(std::string_view data) {
  {
    std::lock_guard lock(mu_);
    buf_.assign(
        "\x1b"
        "c");
    buf_.append(data);
    head_ = 0;
  }
  cond_.notify_all();
}

size_t OutQueue::read(char* buf, size_t size) {
  std::unique_lock lock(mu_);
  cond_.wait(lock, [&] { return closed_ || head_ < buf_.size(); });
  return takeLocked(buf, size);
}

void OutQueue::setSink(OutputSink sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

size_t OutQueue::next(char* buf, size_t size, bool& flush) {
  std::unique_lock lock(mu_);
  inFlight_ = false;
  cond_.wait(lock, [&] { return closed_ || flush_ || head_ < buf_.size(); });
  flush = flush_;
  flush_ = false;
  size_t n = flush ? 0 : takeLocked(buf, size);
  inFlight_ = flush || n > 0;
  return n;
}

size_t OutQueue::takeLocked(char* buf, size_t size) {
  size_t n = std::min(size, buf_.size() - head_);
  std::memcpy(buf, buf_.data() + head_, n);
  head_ += n;
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ > (1u << 20) && head_ * 2 > buf_.size()) {
    buf_.erase(0, head_);
    head_ = 0;
  }
  return n;
}

void OutQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cond_.notify_all();
}

size_t OutQueue::pending() {
  std::lock_guard lock(mu_);
  return buf_.size() - head_;
}

}  // namespace halvorn::panes
