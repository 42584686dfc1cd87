#include <windows.h>

#include "agents/catalogue.h"
#include "agents/runner.h"
#include "base/env.h"
#include "base/wholefile.h"
#include "base/win32.h"
#include "hostexec/hostexec.h"
#include "paths/paths.h"

namespace halvorn::agents {
namespace {

// Each vendor's PowerShell installer is fetched and run; the two agents published as npm
// packages install through npm in the same PowerShell.
constexpr Installer kInstallers[] = {
    {"claude", "irm https://claude.ai/install.ps1 | iex", "https://claude.ai/install.ps1"},
    {"codex", "npm install -g @openai/codex", ""},
    {"grok", "irm https://x.ai/cli/install.ps1 | iex", "https://x.ai/cli/install.ps1"},
    {"kimi", "irm https://code.kimi.com/install.ps1 | iex", "https://code.kimi.com/install.ps1"},
    {"omp", "npm install -g @oh-my-pi/pi-coding-agent", ""},
};

bool isFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(base::Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::span<const Installer> Installers() { return kInstallers; }

DirFacts dirFacts() {
  return DirFacts{true, paths::Home(), base::Getenv("LOCALAPPDATA"), base::Getenv("APPDATA")};
}

LaunchFacts launchFacts() {
  LaunchFacts f;
  f.Windows = true;
  f.ComSpec = base::Getenv("ComSpec");
  f.ReadFile = [](const std::string& path) -> std::optional<std::string> {
    auto text = base::ReadWholeFile(path);
    if (!text) return std::nullopt;
    return std::move(*text);
  };
  f.IsFile = isFile;
  f.LookPath = [](std::string_view name) {
    auto found = hostexec::LookPath(name, searchEnv());
    return found ? *found : std::string();
  };
  return f;
}

}  // namespace halvorn::agents
