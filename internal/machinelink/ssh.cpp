#include "machinelink/machinelink.h"
#include "sshdial/sshdial.h"

namespace halvorn::machinelink {
namespace {

class ChannelStream final : public base::Stream {
 public:
  explicit ChannelStream(std::shared_ptr<sshdial::Channel> ch) : ch_(std::move(ch)) {}
  ~ChannelStream() override { ch_->Close(); }
  base::Result<size_t> Read(std::span<char> buf) override { return ch_->Read(buf); }
  base::Result<size_t> Write(std::string_view data) override {
    if (auto w = ch_->Write(data); !w) return base::Fail(w.error());
    return data.size();
  }
  base::Status Close() override {
    ch_->Close();
    return {};
  }
  base::Status CloseWrite() override { return ch_->CloseWrite(); }

 private:
  std::shared_ptr<sshdial::Channel> ch_;
};

class SshdialConn final : public SSHConn {
 public:
  explicit SshdialConn(std::shared_ptr<sshdial::SSHClient> c) : c_(std::move(c)) {}
  base::Result<std::unique_ptr<base::Stream>> OpenExec(std::string_view command) override {
    auto ch = sshdial::OpenExec(*c_, command);
    if (!ch) return base::Fail(ch.error());
    return std::make_unique<ChannelStream>(std::move(*ch));
  }
  void Close() override { c_->Close(); }
  const base::Signal& Done() const override { return c_->Done(); }

 private:
  std::shared_ptr<sshdial::SSHClient> c_;
};

}  // namespace

base::Result<std::shared_ptr<SSHConn>> DefaultSSH(std::shared_ptr<p2p::net::Conn> stream,
                                                  const std::string& user,
                                                  const std::string& knownHostsName) {
  auto c = sshdial::Client(std::move(stream), user, knownHostsName);
  if (!c) return base::Fail(c.error());
  return std::shared_ptr<SSHConn>(std::make_shared<SshdialConn>(std::move(*c)));
}

}  // namespace halvorn::machinelink
