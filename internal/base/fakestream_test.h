// An in-memory Stream for the tests: reads come from chunks the test feeds (blocking until one
// comes, the end or a failure), writes follow a script of how much each call takes.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/stream.h"

namespace halvorn::base::testing {

class FakeStream : public Stream {
 public:
  // What one Write call does: take at most `take` bytes (0: take nothing), or fail.
  struct WriteStep {
    size_t take = SIZE_MAX;
    bool fail = false;
  };

  void feed(std::string chunk) {
    std::lock_guard lock(mu_);
    chunks_.push_back(std::move(chunk));
    cond_.notify_all();
  }
  void end(std::optional<Error> err = std::nullopt) {
    std::lock_guard lock(mu_);
    ended_ = true;
    err_ = std::move(err);
    cond_.notify_all();
  }
  // Every read hands out as much as asked for, forever.
  void endless() {
    std::lock_guard lock(mu_);
    endless_ = true;
    cond_.notify_all();
  }
  void script(std::vector<WriteStep> steps) {
    std::lock_guard lock(mu_);
    steps_.assign(steps.begin(), steps.end());
  }

  size_t handedOut() const {
    std::lock_guard lock(mu_);
    return handedOut_;
  }
  std::string written() const {
    std::lock_guard lock(mu_);
    return written_;
  }
  int closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }
  int writeCloses() const {
    std::lock_guard lock(mu_);
    return writeCloses_;
  }

  Result<size_t> Read(std::span<char> buf) override {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return endless_ || !chunks_.empty() || ended_ || closes_ > 0; });
    if (closes_ > 0) return Fail(ErrClosed);
    if (endless_) {
      handedOut_ += buf.size();
      return buf.size();
    }
    if (chunks_.empty()) {
      if (err_) return Fail(*err_);
      return size_t{0};
    }
    std::string& c = chunks_.front();
    size_t n = std::min(buf.size(), c.size());
    std::copy_n(c.data(), n, buf.data());
    c.erase(0, n);
    if (c.empty()) chunks_.pop_front();
    handedOut_ += n;
    return n;
  }

  Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    WriteStep step;
    if (!steps_.empty()) {
      step = steps_.front();
      steps_.pop_front();
    }
    if (step.fail) return Fail(Error("write refused"));
    size_t n = std::min(step.take, data.size());
    written_.append(data.substr(0, n));
    return n;
  }

  Status Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
    cond_.notify_all();
    return {};
  }
  Status CloseWrite() override {
    std::lock_guard lock(mu_);
    ++writeCloses_;
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cond_;
  std::deque<std::string> chunks_;
  bool ended_ = false;
  bool endless_ = false;
  std::optional<Error> err_;
  std::deque<WriteStep> steps_;
  std::string written_;
  size_t handedOut_ = 0;
  int closes_ = 0;
  int writeCloses_ = 0;
};

}  // namespace halvorn::base::testing
