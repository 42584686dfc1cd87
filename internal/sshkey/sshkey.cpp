#include "sshkey/sshkey.h"

#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.h"

namespace halvorn::sshkey {
namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

void putU32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void putString(std::string& out, std::string_view s) {
  putU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

std::string_view bytesOf(const std::array<unsigned char, 32>& a) {
  return {reinterpret_cast<const char*>(a.data()), a.size()};
}

// The private section of the key file is padded to the block size of the "none" cipher.
constexpr size_t kBlockSize = 8;
constexpr size_t kPemLineLength = 70;

}  // namespace

void LibsshKeyFree::operator()(ssh_key_struct* key) const { ssh_key_free(key); }

void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

std::string Fingerprint(std::string_view wire) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(wire.data(), wire.size(), digest, &len, EVP_sha256(), nullptr);
  std::string text = base::Base64Encode({reinterpret_cast<const char*>(digest), len});
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

base::Result<Ed25519> Ed25519::FromSeed(std::string_view seed) {
  if (seed.size() != kSeedSize) {
    return base::Failf("ed25519 seed of {} bytes, want {}", seed.size(), kSeedSize);
  }
  Ed25519 k;
  std::copy(seed.begin(), seed.end(), reinterpret_cast<char*>(k.seed_.data()));
  std::unique_ptr<EVP_PKEY, PKeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.seed_.data(), k.seed_.size()));
  size_t len = k.public_.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), k.public_.data(), &len) != 1 ||
      len != k.public_.size()) {
    return base::Fail(base::Error("ed25519: cannot derive the public key"));
  }
  return k;
}

base::Result<Ed25519> Ed25519::Generate() {
  std::string seed(kSeedSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(seed.size())) !=
      1) {
    return base::Fail(base::Error("no secure random bytes for a key"));
  }
  auto key = FromSeed(seed);
  Wipe(seed);
  return key;
}

Ed25519::Ed25519(const Ed25519&) = default;
Ed25519& Ed25519::operator=(const Ed25519&) = default;
Ed25519::~Ed25519() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

std::string_view Ed25519::Seed() const { return bytesOf(seed_); }

std::string_view Ed25519::PublicKey() const { return bytesOf(public_); }

std::string Ed25519::Wire() const {
  std::string out;
  putString(out, kKeyType);
  putString(out, PublicKey());
  return out;
}

std::string Ed25519::PublicLine(std::string_view comment) const {
  std::string line(kKeyType);
  line += ' ';
  line += base::Base64Encode(Wire());
  if (!comment.empty()) {
    line += ' ';
    line += comment;
  }
  return line;
}

std::string Ed25519::PrivateKeyText(std::string_view comment) const {
  std::string priv;
  // The check value only has to repeat; one derived from the public key keeps the text stable.
  uint32_t check = (uint32_t{public_[0]} << 24) | (uint32_t{public_[1]} << 16) |
                   (uint32_t{public_[2]} << 8) | public_[3];
  putU32(priv, check);
  putU32(priv, check);
  putString(priv, kKeyType);
  putString(priv, PublicKey());
  std::string both(Seed());
  both += PublicKey();
  putString(priv, both);
  Wipe(both);
  putString(priv, comment);
  for (char pad = 1; priv.size() % kBlockSize != 0; ++pad) priv += pad;

  std::string blob("openssh-key-v1", 15);  // with its NUL
  putString(blob, "none");
  putString(blob, "none");
  putString(blob, "");
  putU32(blob, 1);
  putString(blob, Wire());
  putString(blob, priv);
  Wipe(priv);

  std::string b64 = base::Base64Encode(blob);
  Wipe(blob);
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < b64.size(); i += kPemLineLength) {
    text.append(b64, i, kPemLineLength);
    text += '\n';
  }
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  Wipe(b64);
  return text;
}

base::Result<LibsshKey> Ed25519::ToLibssh() const {
  std::string text = PrivateKeyText("");
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key);
  Wipe(text);
  if (rc != SSH_OK || key == nullptr) {
    return base::Fail(base::Error("libssh did not take the ed25519 key"));
  }
  return LibsshKey(key);
}

}  // namespace halvorn::sshkey
