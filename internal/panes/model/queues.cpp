#include "panes/model/queues.h"

#include <cstring>

#include "panes/client.h"

namespace halvorn::panes {

inputQueue::inputQueue(std::function<base::Status(std::string_view)> write,
                       std::function<void(const base::Error&)> onFail)
    : write_(std::move(write)), onFail_(std::move(onFail)), writer_([this] { run(); }) {}

inputQueue::~inputQueue() {
  close();
  writer_.join();
}

base::Status inputQueue::push(std::string_view data) {
  if (data.empty()) return {};
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(ErrExited);
    if (buf_.size() + data.size() > kInputLimit)
      return base::Failf("panes: the program isn't reading its input");
    buf_.append(data);
  }
  cond_.notify_one();
  return {};
}

void inputQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    buf_.clear();
  }
  cond_.notify_one();
}

void inputQueue::run() {
  for (;;) {
    std::string batch;
    {
      std::unique_lock lock(mu_);
      cond_.wait(lock, [&] { return closed_ || !buf_.empty(); });
      if (closed_) return;
      batch.swap(buf_);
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

bool outQueue::push(std::string_view data) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return true;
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

void outQueue::reset(std::string_view data) {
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

size_t outQueue::read(char* buf, size_t size) {
  std::unique_lock lock(mu_);
  cond_.wait(lock, [&] { return closed_ || head_ < buf_.size(); });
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

void outQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cond_.notify_all();
}

size_t outQueue::pending() {
  std::lock_guard lock(mu_);
  return buf_.size() - head_;
}

}  // namespace halvorn::panes
