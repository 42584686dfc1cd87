// ed25519 keys kept as their raw 32-byte seed, in the forms SSH speaks: the public key's wire
// form, its public line and fingerprint, and a private key libssh can load.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct ssh_key_struct;

namespace halvorn::sshkey {

inline constexpr size_t kSeedSize = 32;
inline constexpr std::string_view kKeyType = "ssh-ed25519";

struct LibsshKeyFree {
  void operator()(ssh_key_struct* key) const;
};
using LibsshKey = std::unique_ptr<ssh_key_struct, LibsshKeyFree>;

// "SHA256:" and the unpadded standard Base64 of the SHA-256 of a public key's wire form.
std::string Fingerprint(std::string_view wire);

class Ed25519 {
 public:
  // The key of a 32-byte seed; any other length is refused.
  static base::Result<Ed25519> FromSeed(std::string_view seed);
  // A key from a new seed of the secure random source.
  static base::Result<Ed25519> Generate();

  Ed25519(const Ed25519&);
  Ed25519& operator=(const Ed25519&);
  ~Ed25519();

  // The seed's bytes, for the key file only; never for a log or a reply.
  std::string_view Seed() const;
  // The 32 bytes of the public key.
  std::string_view PublicKey() const;
  // string "ssh-ed25519", string public key.
  std::string Wire() const;
  // "ssh-ed25519", a blank, the padded standard Base64 of the wire form, and when the comment is
  // not empty a blank and the comment; no line end.
  std::string PublicLine(std::string_view comment) const;
  std::string FingerprintText() const { return Fingerprint(Wire()); }
  // The unencrypted "openssh-key-v1" private key text, PEM-armoured. It holds the seed: the
  // caller wipes it (Wipe) once used.
  std::string PrivateKeyText(std::string_view comment) const;
  // The key loaded into libssh (which has no way to take a raw seed).
  base::Result<LibsshKey> ToLibssh() const;

 private:
  Ed25519() = default;
  std::array<unsigned char, kSeedSize> seed_{};
  std::array<unsigned char, 32> public_{};
};

// Overwrites a string that held key material.
void Wipe(std::string& secret);

}  // namespace halvorn::sshkey
