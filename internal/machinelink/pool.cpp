#include "machinelink/machinelink.h"
#include "sshdial/sshdial.h"

namespace halvorn::machinelink {

// At most two attempts: a failed exec drops its client and tries once more with a fresh one;
// a refusal is the server's answer and is not retried.
base::Result<std::unique_ptr<base::Stream>> Linker::dial(const Target& t,
                                                         const std::string& command) {
  for (int attempt = 0;; ++attempt) {
    auto c = ensure(t);
    if (!c) return base::Fail(c.error());
    auto ch = (*c)->OpenExec(command);
    if (ch || ch.error().Is(sshdial::ErrExecRefused)) return ch;
    dropPool(*c);
    if (attempt == 1) return ch;
  }
}

base::Result<std::shared_ptr<SSHConn>> Linker::ensure(const Target& t) {
  std::string key = t.ID + "|" + t.User;
  if (auto c = pooled(key)) return c;
  std::lock_guard build(buildMu_);
  if (auto c = pooled(key)) return c;
  if (!cfg_.Dial) return base::Failf("machinelink: no dialer");
  auto stream = cfg_.Dial(base::Context::Background().WithTimeout(cfg_.DialTimeout), t.ID);
  if (!stream) return base::Fail(stream.error());
  auto c = cfg_.SSH(std::move(*stream), t.User, sshdial::PeerToken(t.ID));
  if (!c) return base::Fail(c.error());
  base::Signal dead;
  watchers_.Go([done = (*c)->Done(), dead]() mutable {
    done.Wait();
    dead.Close();
  });
  std::shared_ptr<SSHConn> prev;
  {
    std::lock_guard lock(poolMu_);
    prev = std::move(pool_);
    pool_ = *c;
    poolKey_ = key;
    poolDead_ = dead;
  }
  if (prev && prev != *c) prev->Close();
  return *c;
}

std::shared_ptr<SSHConn> Linker::pooled(const std::string& key) {
  std::lock_guard lock(poolMu_);
  if (!pool_ || poolKey_ != key) return nullptr;
  if (poolDead_ && poolDead_->Closed()) {
    takePool();
    return nullptr;
  }
  return pool_;
}

void Linker::closePool() {
  std::shared_ptr<SSHConn> c;
  {
    std::lock_guard lock(poolMu_);
    c = takePool();
  }
  if (c) c->Close();
}

void Linker::dropPool(const std::shared_ptr<SSHConn>& c) {
  {
    std::lock_guard lock(poolMu_);
    if (pool_ == c) takePool();
  }
  c->Close();
}

std::shared_ptr<SSHConn> Linker::takePool() {
  poolKey_.clear();
  poolDead_.reset();
  return std::move(pool_);
}

}  // namespace halvorn::machinelink
