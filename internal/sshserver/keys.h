// The key store's inner parts: the authorized_keys line format, the key set a running server
// checks logins against, and the host key.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sshkey/sshkey.h"

namespace halvorn::sshserver {

inline constexpr std::string_view kHostKeyComment = "tandrel-kelm-remote";
inline constexpr std::string_view kAccountPrefix = "tandrel-account:";
inline constexpr std::string_view kMachinePrefix = "tandrel-account:machine:";

// One authorized_keys entry as read; the JSON names are line, type, comment, fingerprint.
struct AuthorizedKey {
  std::string Line;
  std::string Type;
  std::string Comment;
  std::string Fingerprint;  // "?" when the key data is no valid Base64
};

// What a running server checks logins against: the wire forms of the authorized keys, and the
// machine id of each machine-only key.
struct KeySet {
  std::set<std::string> authorized;
  std::map<std::string, std::string> machineOnly;
  // Counts the file's rewrites in this process: two reloads that overlap must not leave a
  // server with the older read.
  uint64_t generation = 0;
};

// A parsed key line: its type and the key's wire form.
struct ParsedKey {
  std::string type;
  std::string wire;
};

// At most n fields split at blanks (tabs belong to fields); the n-th is the rest of the line
// after its leading blanks.
std::vector<std::string> splitSpaces(std::string_view line, size_t n);
// Type and key data joined by a blank: a key's identity whatever its comment.
std::string keyBlob(std::string_view line);
// The key of a line of a supported type; ErrInvalidPublicKey for anything else, including a
// line holding a control character.
base::Result<ParsedKey> parseKeyLine(std::string_view line);
// The SHA-256 fingerprint of a line's key data, "?" when that is no valid Base64.
std::string fingerprintOfLine(std::string_view line);
// The non-empty lines of a file's text, trimmed of blanks and tabs; CR and LF both end a line.
std::vector<std::string> fileLines(std::string_view text);
// The entries of a file's text, in order: comments and lines of fewer than two fields skipped.
std::vector<AuthorizedKey> parseEntries(std::string_view text);
// The key set of a file's text: every entry that parses.
KeySet keySetOf(const std::vector<AuthorizedKey>& entries);
// The file's text for `lines`: each ended by LF.
std::string joinLines(const std::vector<std::string>& lines);

// The host key: the seed file's key when it holds exactly 32 bytes, else a new one written in
// its place; the public line file is rewritten each time.
base::Result<sshkey::Ed25519> loadOrCreateHostKey();
KeySet loadKeySet();

// Gives every running server a freshly read key set, unless it already holds a newer one.
void reloadRunning();

}  // namespace halvorn::sshserver
