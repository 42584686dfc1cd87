#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base/base64.h"
#include "p2p/identity/identity.h"

namespace halvorn::p2p::identity {
namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MDFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hex(const std::array<unsigned char, 32>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::unique_ptr<EVP_PKEY, PKeyFree> keyOf(const std::array<unsigned char, 32>& seed) {
  return std::unique_ptr<EVP_PKEY, PKeyFree>(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

SigningKey::~SigningKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

base::Result<SigningKey> NewSigningKey() {
  SigningKey k;
  if (RAND_bytes(k.seed_.data(), static_cast<int>(k.seed_.size())) != 1) {
    return base::Fail(base::Error("no secure random bytes for a device key"));
  }
  auto key = keyOf(k.seed_);
  size_t len = k.public_.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), k.public_.data(), &len) != 1 || len != 32) {
    return base::Fail(base::Error("cannot make a device key"));
  }
  return k;
}

std::string SigningKey::PublicKeyHex() const { return hex(public_); }

std::string SigningKey::PrivateKeyHex() const { return hex(seed_); }

base::Result<std::string> SigningKey::SignBase64(std::string_view text) const {
  auto key = keyOf(seed_);
  std::unique_ptr<EVP_MD_CTX, MDFree> md(EVP_MD_CTX_new());
  unsigned char sig[64];
  size_t len = sizeof sig;
  if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), sig, &len, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    return base::Fail(base::Error("cannot sign the enrolment challenge"));
  }
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(sig), len));
}

}  // namespace halvorn::p2p::identity
