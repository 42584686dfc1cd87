#include "base/stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace halvorn::base {
namespace {

constexpr size_t kSpliceBuffer = 64 * 1024;

class ConnStream : public Stream {
 public:
  explicit ConnStream(Conn conn) : conn_(std::move(conn)) {}

  Result<size_t> Read(std::span<char> buf) override { return conn_.Read(buf); }
  Result<size_t> Write(std::string_view data) override {
    if (auto st = conn_.Write(data); !st) return Fail(st.error());
    return data.size();
  }
  Status Close() override {
    conn_.Shutdown();
    return {};
  }
  Status CloseWrite() override {
    conn_.ShutdownWrite();
    return {};
  }

 private:
  Conn conn_;
};

void copyOneWay(Stream& from, Stream& to) {
  std::vector<char> buf(kSpliceBuffer);
  while (true) {
    auto n = from.Read(buf);
    if (!n || *n == 0) break;
    if (!writeAll(to, std::string_view(buf.data(), *n)).err) break;
  }
  (void)to.CloseWrite();
}

}  // namespace

const Error ErrShortWrite = Error::Sentinel("short write");

std::unique_ptr<Stream> StreamOf(Conn conn) {
  return std::make_unique<ConnStream>(std::move(conn));
}

Written writeAll(Stream& w, std::string_view data) {
  Written out;
  while (out.n < data.size()) {
    auto n = w.Write(data.substr(out.n));
    if (!n) {
      out.err = Fail(n.error());
      return out;
    }
    if (*n == 0) {
      out.err = Fail(ErrShortWrite);
      return out;
    }
    out.n += std::min(*n, data.size() - out.n);
  }
  return out;
}

Watched::Watched(std::unique_ptr<Stream> rw) : rw_(std::move(rw)) {
  reader_ = std::thread([this] { readAhead(); });
}

Watched::~Watched() { (void)Close(); }

void Watched::readAhead() {
  while (true) {
    {
      std::unique_lock lock(mu_);
      cond_.wait(lock, [this] { return buf_.empty() || closing_; });
      if (closing_) break;
    }
    // Only this thread touches chunk_ while buf_ is empty.
    auto n = rw_->Read(chunk_);
    std::lock_guard lock(mu_);
    if (!n) {
      err_ = n.error();
      break;
    }
    if (*n == 0) break;
    buf_ = std::span<const char>(chunk_.data(), *n);
    cond_.notify_all();
  }
  std::lock_guard lock(mu_);
  if (closing_ && !err_) err_ = ErrClosed;
  ended_ = true;
  cond_.notify_all();
}

Result<size_t> Watched::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  std::unique_lock lock(mu_);
  cond_.wait(lock, [this] { return !buf_.empty() || ended_; });
  if (buf_.empty()) {
    if (err_) return Fail(*err_);
    return size_t{0};
  }
  size_t n = std::min(buf.size(), buf_.size());
  std::memcpy(buf.data(), buf_.data(), n);
  buf_ = buf_.subspan(n);
  if (buf_.empty()) cond_.notify_all();
  return n;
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

std::shared_ptr<Watched> Watch(std::unique_ptr<Stream> conn) {
  return std::make_shared<Watched>(std::move(conn));
}

void Splice(Stream& a, Stream& b) {
  std::thread back([&] { copyOneWay(b, a); });
  copyOneWay(a, b);
  back.join();
}

}  // namespace halvorn::base
