#include <algorithm>

#include "sshdial/session.h"

namespace halvorn::sshdial {
namespace {

class ExecChannel final : public Channel {
 public:
  ExecChannel(std::shared_ptr<Session> s, std::shared_ptr<ChanState> c)
      : s_(std::move(s)), c_(std::move(c)) {}
  ~ExecChannel() override { (void)Close(); }

  base::Result<size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return size_t{0};
    std::unique_lock lock(s_->mu_);
    s_->cv_.wait(lock, [&] { return !c_->in.empty() || c_->eof || c_->err || c_->closed; });
    if (c_->closed) return base::Fail(base::ErrClosed);
    if (!c_->in.empty()) {
      bool wasFull = c_->in.size() >= Session::kBufferCap;
      size_t n = std::min(buf.size(), c_->in.size());
      std::copy_n(c_->in.data(), n, buf.data());
      c_->in.erase(0, n);
      lock.unlock();
      if (wasFull) s_->wake();
      return n;
    }
    if (c_->err) return base::Fail(*c_->err);
    return size_t{0};
  }

  base::Result<size_t> Write(std::string_view data) override {
    const size_t all = data.size();
    std::unique_lock lock(s_->mu_);
    while (!data.empty()) {
      s_->cv_.wait(lock,
                   [&] { return c_->out.size() < Session::kBufferCap || c_->err || c_->closed; });
      if (c_->closed) return base::Fail(base::ErrClosed);
      if (c_->err) return base::Fail(*c_->err);
      if (c_->wantEOF) return base::Fail(base::Error("ssh: write after close-write"));
      size_t n = std::min(data.size(), Session::kBufferCap - c_->out.size());
      c_->out.append(data.substr(0, n));
      data.remove_prefix(n);
      lock.unlock();
      s_->wake();
      lock.lock();
    }
    return all;
  }

  base::Status CloseWrite() override {
    {
      std::lock_guard lock(s_->mu_);
      c_->wantEOF = true;
    }
    s_->wake();
    return {};
  }

  base::Status Close() override {
    {
      std::lock_guard lock(s_->mu_);
      if (c_->closed) return {};
      c_->closed = true;
    }
    s_->cv_.notify_all();
    s_->wake();
    return {};
  }

 private:
  std::shared_ptr<Session> s_;
  std::shared_ptr<ChanState> c_;
};

}  // namespace

std::unique_ptr<Channel> newChannel(std::shared_ptr<Session> s, std::shared_ptr<ChanState> c) {
  return std::make_unique<ExecChannel>(std::move(s), std::move(c));
}

}  // namespace halvorn::sshdial
