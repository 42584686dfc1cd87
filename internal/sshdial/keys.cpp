#include <mutex>

#include "base/base64.h"
#include "base/strings.h"
#include "base/wholefile.h"
#include "paths/paths.h"
#include "sshdial/session.h"
#include "sshkey/seedmemo.h"

namespace halvorn::sshdial {
namespace {

constexpr std::string_view kClientComment = "tandrel-agent-host";
constexpr std::string_view kPeerPrefix = "tandrel-peer-";

std::mutex clientKeyMu;
std::mutex knownHostsMu;

std::string publicLine(const sshkey::Ed25519& key) { return key.PublicLine(kClientComment); }

// The first length-prefixed string of a wire form.
std::optional<std::string_view> wireType(std::string_view wire) {
  if (wire.size() < 4) return std::nullopt;
  uint32_t n = (uint32_t(uint8_t(wire[0])) << 24) | (uint32_t(uint8_t(wire[1])) << 16) |
               (uint32_t(uint8_t(wire[2])) << 8) | uint32_t(uint8_t(wire[3]));
  if (n == 0 || n > wire.size() - 4) return std::nullopt;
  return wire.substr(4, n);
}

std::string firstToken(std::string_view line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return "";
  size_t end = line.find(' ', start);
  return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

std::string resolve(const std::string& path) { return path.empty() ? DefaultKnownHosts() : path; }

bool tokenOK(std::string_view token) {
  if (token.empty()) return false;
  for (unsigned char c : token) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

std::vector<std::string> readLines(const std::string& path) {
  auto bytes = base::ReadWholeFile(path);
  std::vector<std::string> out;
  if (!bytes) return out;
  size_t start = 0;
  const std::string& text = *bytes;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string pinnedLineLocked(const std::string& path, std::string_view token) {
  for (auto& line : readLines(path)) {
    if (firstToken(line) == token) return line;
  }
  return "";
}

}  // namespace

std::optional<PublicKey> publicKeyOfWire(std::string_view b64) {
  auto wire = base::Base64Decode(b64);
  if (!wire) return std::nullopt;
  auto type = wireType(*wire);
  if (!type) return std::nullopt;
  return PublicKey{std::string(*type), std::move(*wire)};
}

std::optional<PublicKey> ParsePublicKey(std::string_view line) {
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  std::string_view rest = line.substr(blank + 1);
  auto key = publicKeyOfWire(rest.substr(0, rest.find(' ')));
  if (!key || key->type != line.substr(0, blank)) return std::nullopt;
  return key;
}

std::string PublicLine(const PublicKey& key, std::string_view comment) {
  std::string line = key.type + " " + base::Base64Encode(key.wire);
  if (!comment.empty()) {
    line += ' ';
    line += comment;
  }
  return line;
}

std::string Fingerprint(const PublicKey& key) { return sshkey::Fingerprint(key.wire); }

PublicKey PublicOf(const sshkey::Ed25519& key) {
  return PublicKey{std::string(sshkey::kKeyType), key.Wire()};
}

std::string DefaultKnownHosts() { return paths::KnownHosts(); }

std::vector<std::string> algorithmsFor(std::string_view type) {
  if (type == "ssh-rsa") return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
  return {std::string(type)};
}

std::vector<std::string> KnownHosts::lines() const { return readLines(resolve(Path)); }

std::string KnownHosts::PinnedLine(std::string_view token) const {
  std::lock_guard lock(knownHostsMu);
  return pinnedLineLocked(resolve(Path), token);
}

std::optional<PublicKey> KnownHosts::Pinned(std::string_view token) const {
  std::string line = PinnedLine(token);
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  return ParsePublicKey(std::string_view(line).substr(blank + 1));
}

base::Status KnownHosts::Pin(std::string_view token, const PublicKey& key) const {
  // The token becomes the first field of a line: a blank or a line break in it would forge
  // another pin.
  if (!tokenOK(token)) return base::Fail(base::Error("ssh: bad pin token"));
  std::string path = resolve(Path);
  std::lock_guard lock(knownHostsMu);
  std::string text;
  for (auto& line : readLines(path)) {
    if (firstToken(line) == token) continue;
    text += line;
    text += '\n';
  }
  text += std::string(token) + " " + PublicLine(key, "") + "\n";
  if (auto made = paths::MakeDirs(paths::Dir(path)); !made) return made;
  return paths::WriteSecretFile(path, text);
}

base::Result<sshkey::Ed25519> ClientKey() {
  std::lock_guard lock(clientKeyMu);
  std::string path = paths::ClientKey();
  if (auto seed = base::ReadWholeFile(path); seed && seed->size() == sshkey::kSeedSize) {
    auto key = sshkey::Ed25519::FromSeed(*seed);
    sshkey::Wipe(*seed);
    return key;
  } else if (seed) {
    sshkey::Wipe(*seed);
  }
  auto key = sshkey::Ed25519::Generate();
  if (!key) return key;
  if (auto made = paths::MakeDirs(paths::Dir(path)); !made) return base::Fail(made.error());
  if (auto written = paths::WriteSecretFile(path, key->Seed()); !written) {
    return base::Fail(written.error());
  }
  return key;
}

base::Result<sshkey::Ed25519> ClientSigner() { return ClientKey(); }

base::Result<std::string> ClientPublicKeyLine() {
  // The status document asks on every poll; the seed changes only when a key is made. Never
  // destroyed: a caller may still ask while the process ends.
  static sshkey::SeedMemo& memo = *new sshkey::SeedMemo;
  {
    std::lock_guard lock(clientKeyMu);
    if (auto seed = base::ReadWholeFile(paths::ClientKey()); seed) {
      auto line = memo.Of(*seed, publicLine);
      sshkey::Wipe(*seed);
      if (line) return line;
    }
  }
  auto key = ClientKey();
  if (!key) return base::Fail(key.error());
  return publicLine(*key);
}

std::string PeerToken(std::string_view deviceID) {
  return std::string(kPeerPrefix) + std::string(deviceID);
}

}  // namespace halvorn::sshdial
