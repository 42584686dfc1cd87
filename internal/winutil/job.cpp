#include "winutil/job_platform.h"
#include "winutil/winutil.h"

namespace halvorn::winutil {

base::Result<int> Job::Wait() { return wait(nullptr); }

base::Result<int> Job::Wait(const base::Context& ctx) { return wait(&ctx); }

base::Result<int> Job::wait(const base::Context* ctx) {
  std::lock_guard lock(waitMu_);
  bool killed = false;
  while (!exitCode_) {
    const bool watching = ctx != nullptr && !killed;
    auto code = exitWithin(watching ? contextSliceMs(*ctx) : -1);
    if (!code) return base::Fail(code.error());
    if (*code) {
      exitCode_ = **code;
    } else if (watching && ctx->Done()) {
      killed = true;
      (void)Kill();
    }
  }
  if (killed) return base::Fail(*ctx->Err());
  return *exitCode_;
}

base::Result<std::optional<int>> Job::TryWait() {
  std::lock_guard lock(waitMu_);
  if (!exitCode_) {
    auto code = exitWithin(0);
    if (!code) return base::Fail(code.error());
    exitCode_ = *code;
  }
  return exitCode_;
}

}  // namespace halvorn::winutil
