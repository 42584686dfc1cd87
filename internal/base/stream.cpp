#include "base/stream.h"

#include <algorithm>

namespace halvorn::base {
namespace {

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
  Conn* ReadSocket() override { return &conn_; }
  Conn* WriteSocket() override { return &conn_; }

 private:
  Conn conn_;
};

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

}  // namespace halvorn::base
