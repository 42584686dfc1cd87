#include <libssh/libssh.h>

#include <array>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "sshserver/keys.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {

const base::Error ErrInvalidPublicKey =
    base::Error::Sentinel("Not a valid public key: couldn't parse it (supported: ed25519, ecdsa)");

namespace {

constexpr std::array<std::string_view, 4> allowedKeyTypes = {
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"};

std::string_view trimBlanks(std::string_view s) { return base::Trim(s, " \t"); }

// C0 controls, DEL and the C1 controls (U+0080..U+009F as UTF-8): none belongs in a key line,
// and a CR or LF would smuggle a second, unchecked entry into the file.
bool hasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// Whether libssh reads `b64` as a key of `type` that it writes back byte for byte: the type
// inside the data is the declared one, nothing trails, nothing is encoded twice ways.
bool isKeyOfType(const std::string& type, const std::string& b64) {
  enum ssh_keytypes_e t = ssh_key_type_from_name(type.c_str());
  if (t == SSH_KEYTYPE_UNKNOWN) return false;
  ssh_key raw = nullptr;
  if (ssh_pki_import_pubkey_base64(b64.c_str(), t, &raw) != SSH_OK || raw == nullptr) {
    return false;
  }
  sshkey::LibsshKey key(raw);
  char* out = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &out) != SSH_OK || out == nullptr) return false;
  bool same = b64 == out;
  ssh_string_free_char(out);
  return same;
}

}  // namespace

std::vector<std::string> splitSpaces(std::string_view line, size_t n) {
  std::vector<std::string> fields;
  std::string_view rest = line;
  while (fields.size() < n) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    if (fields.size() + 1 == n) {
      fields.emplace_back(rest);
      break;
    }
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) {
      fields.emplace_back(rest);
      break;
    }
    fields.emplace_back(rest.substr(0, blank));
    rest.remove_prefix(blank);
  }
  return fields;
}

std::string keyBlob(std::string_view line) {
  auto f = splitSpaces(line, 3);
  if (f.empty()) return "";
  if (f.size() == 1) return f[0];
  return f[0] + " " + f[1];
}

base::Result<ParsedKey> parseKeyLine(std::string_view line) {
  line = base::TrimUnicodeSpace(line);
  if (hasControl(line)) return base::Fail(ErrInvalidPublicKey);
  auto f = splitSpaces(line, 3);
  if (f.size() < 2) return base::Fail(ErrInvalidPublicKey);
  bool allowed = false;
  for (auto t : allowedKeyTypes) allowed = allowed || t == f[0];
  if (!allowed) return base::Fail(ErrInvalidPublicKey);
  auto wire = base::Base64Decode(f[1]);
  if (!wire) return base::Fail(ErrInvalidPublicKey);
  if (!isKeyOfType(f[0], f[1])) return base::Fail(ErrInvalidPublicKey);
  return ParsedKey{f[0], std::move(*wire)};
}

std::string fingerprintOfLine(std::string_view line) {
  auto f = splitSpaces(line, 3);
  if (f.size() < 2) return "?";
  auto wire = base::Base64Decode(f[1]);
  if (!wire) return "?";
  return sshkey::Fingerprint(*wire);
}

std::vector<std::string> fileLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (auto trimmed = trimBlanks(line); !trimmed.empty()) lines.emplace_back(trimmed);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<AuthorizedKey> parseEntries(std::string_view text) {
  std::vector<AuthorizedKey> entries;
  for (auto& line : fileLines(text)) {
    if (line.starts_with('#')) continue;
    auto f = splitSpaces(line, 3);
    if (f.size() < 2) continue;
    entries.push_back({line, f[0], f.size() > 2 ? f[2] : "", fingerprintOfLine(line)});
  }
  return entries;
}

KeySet keySetOf(const std::vector<AuthorizedKey>& entries) {
  KeySet set;
  for (const auto& e : entries) {
    auto key = parseKeyLine(e.Line);
    if (!key) continue;
    set.authorized.insert(key->wire);
    if (e.Comment.starts_with(kMachinePrefix)) {
      set.machineOnly[key->wire] = e.Comment.substr(kMachinePrefix.size());
    }
  }
  return set;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace halvorn::sshserver
