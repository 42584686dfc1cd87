#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "updater/signature.h"

namespace halvorn::updater {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

base::Status VerifyInstaller(const Downloaded& installer, const Release& release,
                             const Options& options) {
  if (release.Signature.empty()) {
    return base::Fail(base::Error("install: the installer is not signed"));
  }
  auto signature = base::Base64Decode(release.Signature);
  if (!signature) {
    return base::Fail(base::Error("install: the installer's signature is not Base64"));
  }
  if (signature->size() != kSignatureSize) {
    return base::Failf("install: the installer's signature is {} bytes, not {}", signature->size(),
                       kSignatureSize);
  }
  auto key = base::Base64Decode(ReleaseKey(options));
  if (!key || key->size() != kKeySize) {
    return base::Fail(base::Error("install: the release key is not an ed25519 public key"));
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), kKeySize));
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!pkey || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    ERR_clear_error();
    return base::Fail(base::Error("install: the release key is not an ed25519 public key"));
  }
  // The digest is the one of the bytes on disk, so the signature vouches for them through it.
  const std::string text = SignedText(release.Version, installer.sha256);
  int ok = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size(), reinterpret_cast<const unsigned char*>(text.data()),
                            text.size());
  ERR_clear_error();
  if (ok != 1) {
    return base::Fail(
        base::Error("install: the installer's signature does not match the release key"));
  }
  return {};
}

}  // namespace halvorn::updater
