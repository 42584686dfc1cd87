#include "hostexec/vms/interactive.h"

namespace halvorn::hostexec {
namespace {

class PtyTerminal : public Terminal {
 public:
  explicit PtyTerminal(std::unique_ptr<pty::Process> p) : p_(std::move(p)) {}
  base::Status Close() override { return p_->Close(); }
  base::Result<size_t> Read(std::span<char> buf) override { return p_->Read(buf); }
  base::Status Resize(int64_t cols, int64_t rows) override { return p_->Resize(cols, rows); }
  int64_t Wait() override { return p_->Wait(); }
  base::Result<size_t> Write(std::string_view data) override { return p_->Write(data); }

 private:
  std::unique_ptr<pty::Process> p_;
};

}  // namespace

std::unique_ptr<Terminal> AdoptProcess(std::unique_ptr<pty::Process> p) {
  return std::make_unique<PtyTerminal>(std::move(p));
}

}  // namespace halvorn::hostexec
