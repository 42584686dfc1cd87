#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "base/wholefile.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "sshkey/seedmemo.h"
#include "sshserver/keys.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {
namespace {

// Held by every read-modify-write of authorized_keys and by the host key's creation.
std::mutex keyFileMu;
uint64_t keyFileGeneration = 0;  // guarded by keyFileMu

// The remote folder (0700) and an empty authorized_keys (0600). A folder that is a symbolic
// link or another user's is refused: its keys would decide who logs in.
base::Status ensureLayout() {
  std::string dir = paths::RemoteDir();
  if (auto st = paths::MakeDirs(dir); !st) return st;
  if (auto st = paths::Protect(dir); !st) return st;
  std::string file = paths::AuthorizedKeys();
  if (!base::ReadWholeFile(file)) {
    if (auto st = paths::WriteSecretFile(file, ""); !st) return st;
  }
  return {};
}

std::vector<AuthorizedKey> listLocked() {
  auto text = base::ReadWholeFile(paths::AuthorizedKeys());
  if (!text) return {};
  return parseEntries(*text);
}

base::Status writeKeysLocked(const std::vector<std::string>& lines) {
  ++keyFileGeneration;
  return paths::WriteSecretFile(paths::AuthorizedKeys(), joinLines(lines));
}

std::vector<std::string> linesOf(const std::vector<AuthorizedKey>& entries) {
  std::vector<std::string> lines;
  for (const auto& e : entries) lines.push_back(e.Line);
  return lines;
}

// The seed when the file holds exactly one.
std::optional<sshkey::Ed25519> readHostSeed() {
  auto seed = base::ReadWholeFile(paths::HostKey());
  if (!seed) return std::nullopt;
  auto key = sshkey::Ed25519::FromSeed(*seed);
  sshkey::Wipe(*seed);
  if (!key) return std::nullopt;
  return *key;
}

std::string hostFingerprintLine(const sshkey::Ed25519& key) {
  return "256 " + key.FingerprintText() + " " + std::string(kHostKeyComment) + " (ED25519)";
}

}  // namespace

base::Result<sshkey::Ed25519> loadOrCreateHostKey() {
  std::lock_guard lock(keyFileMu);
  if (auto st = ensureLayout(); !st) return base::Fail(st.error());
  auto key = readHostSeed();
  if (!key) {
    auto fresh = sshkey::Ed25519::Generate();
    if (!fresh) return base::Fail(fresh.error());
    if (auto st = paths::WriteSecretFile(paths::HostKey(), fresh->Seed()); !st) {
      return base::Fail(st.error());
    }
    key = *fresh;
  }
  // The public line is for people and tools to read; failing to write it changes nothing.
  (void)paths::WriteSecretFile(paths::HostKeyPub(), key->PublicLine(kHostKeyComment));
  return *key;
}

std::string HostKeyFingerprint() {
  // The status document asks on every poll; the seed seldom changes. Never destroyed: a caller
  // may still ask while the process ends.
  static sshkey::SeedMemo& memo = *new sshkey::SeedMemo;
  auto seed = base::ReadWholeFile(paths::HostKey());
  if (!seed) return "";
  auto line = memo.Of(*seed, hostFingerprintLine);
  sshkey::Wipe(*seed);
  return line ? *line : "";
}

KeySet loadKeySet() {
  std::vector<AuthorizedKey> entries;
  uint64_t generation = 0;
  {
    std::lock_guard lock(keyFileMu);
    entries = listLocked();
    generation = keyFileGeneration;
  }
  KeySet set = keySetOf(entries);
  set.generation = generation;
  return set;
}

base::Status AddAuthorizedKey(std::string_view line) {
  std::string trimmed(base::TrimUnicodeSpace(line));
  if (!parseKeyLine(trimmed)) return base::Fail(ErrInvalidPublicKey);
  {
    std::lock_guard lock(keyFileMu);
    if (auto st = ensureLayout(); !st) return st;
    auto text = base::ReadWholeFile(paths::AuthorizedKeys());
    std::vector<std::string> kept;
    std::string blob = keyBlob(trimmed);
    for (auto& l : fileLines(text ? *text : "")) {
      if (keyBlob(l) != blob) kept.push_back(l);
    }
    kept.push_back(trimmed);
    if (auto st = writeKeysLocked(kept); !st) return st;
  }
  reloadRunning();
  return {};
}

base::Status RemoveAuthorizedKey(std::string_view ref) {
  {
    std::lock_guard lock(keyFileMu);
    if (auto st = ensureLayout(); !st) return st;
    auto entries = listLocked();
    std::string key(base::Trim(ref, " \t"));
    std::vector<AuthorizedKey> kept;
    auto pos = base::ParseInt(key);
    if (pos && *pos >= 1 && static_cast<size_t>(*pos) <= entries.size()) {
      kept = entries;
      kept.erase(kept.begin() + (*pos - 1));
    } else if (!key.empty()) {
      // The exact fingerprint first; a part of one must pick a single key, so that a short
      // reference such as "SHA256" never removes every key at once.
      auto exact = [&](const AuthorizedKey& e) { return e.Fingerprint == key; };
      auto part = [&](const AuthorizedKey& e) {
        return e.Fingerprint.find(key) != std::string::npos;
      };
      bool anyExact = std::any_of(entries.begin(), entries.end(), exact);
      auto matches = anyExact ? std::function<bool(const AuthorizedKey&)>(exact)
                              : std::function<bool(const AuthorizedKey&)>(part);
      auto n = std::count_if(entries.begin(), entries.end(), matches);
      if (!anyExact && n > 1) return base::Failf("{} matches {} keys", key, n);
      for (const auto& e : entries) {
        if (!matches(e)) kept.push_back(e);
      }
    } else {
      kept = entries;
    }
    if (auto st = writeKeysLocked(linesOf(kept)); !st) return st;
  }
  reloadRunning();
  return {};
}

base::Status SetManagedKeys(std::string_view prefix, const std::vector<std::string>& lines) {
  {
    std::lock_guard lock(keyFileMu);
    auto entries = listLocked();
    std::set<std::string> current;
    std::vector<std::string> kept;
    std::set<std::string> identities;
    for (const auto& e : entries) {
      if (e.Comment.starts_with(prefix)) {
        current.insert(e.Line);
      } else {
        kept.push_back(e.Line);
        identities.insert(keyBlob(e.Line));
      }
    }
    std::vector<std::string> managed;
    for (const auto& line : lines) {
      if (!parseKeyLine(line)) continue;
      std::string id = keyBlob(line);
      if (!identities.insert(id).second) continue;
      managed.push_back(line);
    }
    bool same = managed.size() == current.size() &&
                std::all_of(managed.begin(), managed.end(),
                            [&](const std::string& l) { return current.count(l) > 0; });
    if (same) return {};
    base::Status st = ensureLayout();
    if (st) {
      kept.insert(kept.end(), managed.begin(), managed.end());
      st = writeKeysLocked(kept);
    }
    if (!st) return st;
  }
  reloadRunning();
  return {};
}

}  // namespace halvorn::sshserver
