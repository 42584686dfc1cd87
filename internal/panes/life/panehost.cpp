#include "panes/life/hostlife.h"
#include "panes/life/lifecycle.h"
#include "panes/model/host.h"

namespace halvorn::panes {

namespace {

class ModelHost final : public ServedHost {
 public:
  Client& client() override { return host_; }
  int64_t windowCount() override { return host_.WindowCount(); }
  void close() override { (void)host_.Close(); }

 private:
  Host host_;
};

}  // namespace

int RunHost() {
  return runHost([] { return std::make_unique<ModelHost>(); });
}

}  // namespace halvorn::panes
