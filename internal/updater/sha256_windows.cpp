#include <windows.h>
// The system headers below use the types windows.h declares.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "updater/sha256.h"

namespace halvorn::updater {

// Failing calls here mean the system's crypto provider is broken, not bad input.
struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

namespace {

constexpr ULONG kDigestSize = 32;

bool ok(NTSTATUS s) { return s >= 0; }

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!ok(BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !ok(BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    std::abort();
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  while (!data.empty()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
    if (!ok(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                           n, 0))) {
      std::abort();
    }
    data.remove_prefix(n);
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[kDigestSize];
  if (!ok(BCryptFinishHash(state_->hash, digest, kDigestSize, 0))) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace halvorn::updater
