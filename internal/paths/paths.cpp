#include "paths/paths.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "paths/platform.h"

namespace halvorn::paths {
namespace {

constexpr std::string_view kDataEnv = "TANDREL_HALVORN_DATA";
constexpr std::string_view kProductFolder = "TandrelHalvorn";

std::string processEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

}  // namespace

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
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
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "" : Clean(joined);
}

std::string HomeFor(const EnvLookup& env, const std::string& systemHome) {
  std::string home = env("HOME");
  return home.empty() ? systemHome : home;
}

std::string DataDirFor(const EnvLookup& env, const std::string& home) {
  std::string explicitDir = env(kDataEnv);
  if (!explicitDir.empty()) return explicitDir;
  // XDG asks that a relative XDG_DATA_HOME be ignored.
  std::string base = env("XDG_DATA_HOME");
  if (base.empty() || base.front() != '/') base = Join({home, ".local", "share"});
  return Join({base, kProductFolder});
}

std::string Home() { return HomeFor(processEnv, systemHome()); }

const std::string& DataDir() {
  static const std::string dir = DataDirFor(processEnv, Home());
  return dir;
}

std::string in(std::initializer_list<std::string_view> parts) {
  std::string joined = DataDir();
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    joined += '/';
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

}  // namespace halvorn::paths
