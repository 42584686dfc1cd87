#include "sshkey/seedmemo.h"

namespace halvorn::sshkey {

SeedMemo::~SeedMemo() { Wipe(seed_); }

base::Result<std::string> SeedMemo::Of(std::string_view seed,
                                       const std::function<std::string(const Ed25519&)>& make) {
  std::lock_guard lock(mu_);
  if (!seed_.empty() && seed == seed_) return text_;
  auto key = Ed25519::FromSeed(seed);
  if (!key) return base::Fail(key.error());
  std::string text = make(*key);
  Wipe(seed_);
  seed_ = key->Seed();
  text_ = text;
  return text;
}

}  // namespace halvorn::sshkey
