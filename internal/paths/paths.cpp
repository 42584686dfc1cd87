#include "paths/paths.h"

#include <mutex>
#include <vector>

#include "base/env.h"
#include "paths/platform.h"

namespace halvorn::paths {
namespace {

constexpr std::string_view kDataEnv = "TANDREL_HALVORN_DATA";
constexpr std::string_view kProductFolder = "TandrelHalvorn";

std::string processEnv(std::string_view name) { return base::Getenv(name); }

bool isSep(char c, Style style) { return c == '/' || (style == Style::kWindows && c == '\\'); }

// The length of the drive ("C:") or network share ("\\host\share") that starts a
// Windows path; 0 when there is none.
size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() < 5 || !sep(path[0]) || !sep(path[1]) || sep(path[2]) || path[2] == '.') {
    return 0;
  }
  // "\\", a host, one separator, a share name.
  for (size_t n = 3; n + 1 < path.size(); ++n) {
    if (!sep(path[n])) continue;
    ++n;
    if (sep(path[n]) || path[n] == '.') return 0;
    while (n < path.size() && !sep(path[n])) ++n;
    return n;
  }
  return 0;
}

}  // namespace

std::string Clean(std::string_view path, Style style) {
  const bool windows = style == Style::kWindows;
  const char sepChar = windows ? '\\' : '/';
  std::string volume(windows ? path.substr(0, volumeLength(path)) : std::string_view{});
  if (windows) {
    for (char& c : volume) c = c == '/' ? '\\' : c;
  }
  path.remove_prefix(volume.size());
  if (path.empty()) {
    // A share alone is whole; a drive alone means its current folder.
    if (volume.size() > 2) return volume;
    return volume + ".";
  }
  const bool rooted = isSep(path.front(), style);
  std::vector<std::string_view> kept;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = pos;
    while (end < path.size() && !isSep(path[end], style)) ++end;
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = volume;
  if (rooted) out += sepChar;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += sepChar;
    out += kept[i];
  }
  return out.empty() ? "." : out == volume ? out + "." : out;
}

std::string Base(std::string_view path, Style style) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back(), style)) path.remove_suffix(1);
  if (style == Style::kWindows) path.remove_prefix(volumeLength(path));
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1], style)) --i;
  path.remove_prefix(i);
  if (path.empty()) return style == Style::kWindows ? "\\" : "/";
  return std::string(path);
}

std::string Dir(std::string_view path, Style style) {
  std::string_view volume =
      style == Style::kWindows ? path.substr(0, volumeLength(path)) : std::string_view{};
  std::string_view rest = path.substr(volume.size());
  size_t i = rest.size();
  while (i > 0 && !isSep(rest[i - 1], style)) --i;
  std::string dir = Clean(rest.substr(0, i), style);
  // A share alone is whole; a drive keeps its current folder (".").
  if (dir == "." && volume.size() > 2) return Clean(volume, style);
  return Clean(std::string(volume) + dir, style);
}

std::string Join(std::initializer_list<std::string_view> parts, Style style) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += style == Style::kWindows ? '\\' : '/';
    joined += p;
  }
  return joined.empty() ? "" : Clean(joined, style);
}

bool IsAbs(std::string_view path, Style style) {
  if (style == Style::kPosix) return !path.empty() && path.front() == '/';
  size_t v = volumeLength(path);
  if (v > 2) return true;
  return v == 2 && path.size() > 2 && isSep(path[2], style);
}

std::string HomeFor(const EnvLookup& env, const std::string& systemHome, Style style) {
  std::string home = env(style == Style::kWindows ? "USERPROFILE" : "HOME");
  return home.empty() ? systemHome : home;
}

std::string DataDirFor(const EnvLookup& env, const std::string& home, Style style) {
  std::string explicitDir = env(kDataEnv);
  if (!explicitDir.empty()) return explicitDir;
  if (style == Style::kWindows) {
    std::string local = env("LOCALAPPDATA");
    if (local.empty()) local = Join({home, "AppData", "Local"}, style);
    return Join({local, kProductFolder}, style);
  }
  // XDG asks that a relative XDG_DATA_HOME be ignored.
  std::string base = env("XDG_DATA_HOME");
  if (base.empty() || base.front() != '/') base = Join({home, ".local", "share"}, style);
  return Join({base, kProductFolder}, style);
}

std::string Home() {
  // The system is asked only when the environment does not say.
  std::string fromEnv = HomeFor(processEnv, "");
  return fromEnv.empty() ? systemHome() : fromEnv;
}

const std::string& DataDir() {
  static const std::string dir = DataDirFor(processEnv, Home());
  return dir;
}

std::string in(std::initializer_list<std::string_view> parts) {
  std::string joined = DataDir();
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    joined += kStyle == Style::kWindows ? '\\' : '/';
    joined += p;
  }
  return Clean(joined);
}

std::string ControlSocket() { return in({"control.sock"}); }
std::string PanesSocket() { return in({"panes.sock"}); }
std::string DelegationSocket() { return in({"delegation.sock"}); }
std::string SettingsFile() { return in({"settings.json"}); }
std::string SessionsFile() { return in({"sessions.json"}); }
std::string HostIDFile() { return in({"host-id"}); }
std::string DeviceRecord() { return in({"device-record.json"}); }
std::string PendingEnrollState() { return in({"pending-enroll-state"}); }
std::string ClaudeSettings() { return in({"claude-settings.json"}); }
std::string ClaudeMCPConfig() { return in({"claude-mcp.json"}); }
std::string ClientKey() { return in({"client_ed25519"}); }
std::string KnownHosts() { return in({"known_hosts"}); }
std::string RemoteDir() { return in({"remote"}); }
std::string HostKey() { return in({"remote", "hostkey_ed25519"}); }
std::string HostKeyPub() { return in({"remote", "hostkey_ed25519.pub"}); }
std::string AuthorizedKeys() { return in({"remote", "authorized_keys"}); }
std::string LogsDir() { return in({"logs"}); }
std::string LogFile() { return in({"logs", "tandrel-halvorn.log"}); }
std::string BinDir() { return in({"bin"}); }
std::string ExeName(std::string_view program) {
  return std::string(program) + std::string(kExeSuffix);
}

std::string TandrelHome() { return Join({Home(), ".tandrel"}); }
std::string DropsDir() { return Join({TandrelHome(), "drops"}); }

base::Status Ensure() { return EnsureIn(DataDir()); }

base::Status EnsureIn(const std::string& dir) {
  if (auto st = checkDataDir(dir); !st) return st;
  for (const std::string& d :
       {dir, Join({dir, "remote"}), Join({dir, "logs"}), Join({dir, "bin"})}) {
    if (auto st = MakeDirs(d); !st) return st;
  }
  return Protect(dir);
}

base::Status MakePrivateDir(const std::string& path) {
  if (auto st = MakeDirs(path); !st) return st;
  // A folder that is a link or another user's is used as it stands; only our own is narrowed.
  (void)Protect(path);
  return {};
}

}  // namespace halvorn::paths
