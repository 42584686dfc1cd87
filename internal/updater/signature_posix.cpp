#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/base64.h"
#include "base/socket.h"
#include "updater/signature.h"

namespace halvorn::updater {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;

// The installer's bytes, mapped rather than read: ed25519 signs the whole message at once and
// an installer may be hundreds of megabytes.
class Mapped {
 public:
  ~Mapped() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  base::Status Open(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) return base::Fail(base::ErrnoError("open " + path, errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return base::Fail(base::ErrnoError("stat " + path, errno));
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return {};
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    if (p == MAP_FAILED) return base::Fail(base::ErrnoError("mmap " + path, errno));
    data_ = p;
    return {};
  }
  const unsigned char* Data() const {
    static constexpr unsigned char kNone = 0;
    return data_ != nullptr ? static_cast<const unsigned char*>(data_) : &kNone;
  }
  size_t Size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

base::Status VerifyInstaller(const std::string& path, const Release& release,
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
  Mapped installer;
  if (auto st = installer.Open(path); !st) return base::Fail(st.error().Wrap("install"));
  int ok = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size(), installer.Data(), installer.Size());
  ERR_clear_error();
  if (ok != 1) {
    return base::Fail(
        base::Error("install: the installer's signature does not match the release key"));
  }
  return {};
}

}  // namespace halvorn::updater
