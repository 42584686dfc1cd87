// What was last made from a key's seed, kept so that a key file read again with the same seed
// is not derived again: an ed25519 key takes some 600,000 instructions to derive from its seed
// and its fingerprint some 14,000 more, comparing two seeds a few dozen.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sshkey/sshkey.h"

namespace halvorn::sshkey {

// One memo serves one kind of text (a fingerprint line, a public line): `make` is the same on
// every call.
class SeedMemo {
 public:
  SeedMemo() = default;
  ~SeedMemo();
  SeedMemo(const SeedMemo&) = delete;
  SeedMemo& operator=(const SeedMemo&) = delete;

  // make(the key of `seed`), or what it gave for the same seed on the call before; the seed's
  // own error when it is no key, which leaves the memo as it was.
  base::Result<std::string> Of(std::string_view seed,
                               const std::function<std::string(const Ed25519&)>& make);

 private:
  std::mutex mu_;     // guards the two below
  std::string seed_;  // the last seed made from, wiped when replaced; empty before the first
  std::string text_;  // what `make` gave for it
};

}  // namespace halvorn::sshkey
