#include "hooks/files.h"
#include "hooks/plan.h"
#include "hostexec/hostexec.h"
#include "paths/paths.h"

namespace halvorn::hooks {
namespace {

// Claude Code reads these as the user's settings; they hold nothing secret.
constexpr unsigned kSettingsMode = 0644;

base::Status writeJSON(const std::string& path, const base::SortedJson& doc) {
  return replaceFile(path, base::WriteJSON(doc, 2), kSettingsMode);
}

}  // namespace

std::string HookCommand(std::string_view event) {
  return HookCommandFor(hostexec::StableExecutable(), event);
}

base::Status WriteSettings() {
  std::string exe = hostexec::StableExecutable();
  if (auto st = writeJSON(paths::ClaudeSettings(), SettingsDocument(exe)); !st) return st;
  return writeJSON(paths::ClaudeMCPConfig(), MCPDocument(exe));
}

}  // namespace halvorn::hooks
