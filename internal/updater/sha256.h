// SHA-256 digests, fed piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace halvorn::updater {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  // Finishes the digest (call once, after the last Update): 64 lower-case hexadecimal digits.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace halvorn::updater
