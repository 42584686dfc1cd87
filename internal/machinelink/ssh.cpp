#include "machinelink/machinelink.h"
#include "sshdial/sshdial.h"

namespace halvorn::machinelink {
namespace {

class SshdialConn final : public SSHConn {
 public:
  explicit SshdialConn(std::shared_ptr<sshdial::SSHClient> c) : c_(std::move(c)) {}
  base::Result<std::unique_ptr<base::Stream>> OpenExec(std::string_view command) override {
    auto ch = sshdial::OpenExec(*c_, command);
    if (!ch) return base::Fail(ch.error());
    return std::unique_ptr<base::Stream>(std::move(*ch));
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
