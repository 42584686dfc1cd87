#include "sessions/agenttool.h"

#include <vector>

#include "base/strings.h"

namespace halvorn::sessions {
namespace {

// Launcher and script suffixes a program name may carry, in any case.
constexpr std::array<std::string_view, 7> kSuffixes{".exe", ".cmd", ".bat", ".ps1",
                                                    ".js",  ".mjs", ".cjs"};
// Native builds are named after their platform: claude-x86_64-pc-windows-msvc.exe.
constexpr std::array<std::string_view, 2> kArchInfixes{"-x86_64-", "-aarch64-"};

// Blank-separated, double quotes toggling quoting and dropped; no escapes; no empty ones.
std::vector<std::string> splitArgs(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string slashes(std::string_view s) { return base::ReplaceAll(s, "\\", "/"); }

// The program's name in lower case, without quotes, folders or a launcher suffix.
std::string baseName(std::string_view arg) {
  while (!arg.empty() && arg.front() == '"') arg.remove_prefix(1);
  while (!arg.empty() && arg.back() == '"') arg.remove_suffix(1);
  if (size_t cut = arg.find_last_of("/\\"); cut != std::string_view::npos) {
    arg.remove_prefix(cut + 1);
  }
  std::string name = base::ToLowerASCII(arg);
  for (std::string_view suffix : kSuffixes) {
    if (name.size() >= suffix.size() && name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  return name;
}

std::string toolOf(std::string_view candidate) {
  std::string name = baseName(candidate);
  for (std::string_view id : kTools) {
    if (name == id) return std::string(id);
    for (std::string_view infix : kArchInfixes) {
      if (name.starts_with(std::string(id) + std::string(infix))) return std::string(id);
    }
  }
  std::string path = slashes(candidate);
  if (path.find("/claude-code/") != std::string::npos) return "claude";
  if (path.find("/@openai/codex/") != std::string::npos) return "codex";
  return "";
}

}  // namespace

std::string AgentTool(std::string_view commandLine) {
  std::vector<std::string> args = splitArgs(commandLine);
  if (args.empty()) return "";
  if (slashes(args[0]).find("/claude/versions/") != std::string::npos) return "claude";
  std::vector<std::string_view> candidates{args[0]};
  if (std::string first = baseName(args[0]); first == "node" || first == "bun") {
    for (size_t i = 1; i < args.size(); ++i) {
      if (!args[i].starts_with("-")) {
        candidates.push_back(args[i]);
        break;
      }
    }
  }
  for (std::string_view c : candidates) {
    if (std::string tool = toolOf(c); !tool.empty()) return tool;
  }
  return "";
}

bool KnownTool(std::string_view tool) {
  for (std::string_view t : kTools) {
    if (t == tool) return true;
  }
  return false;
}

}  // namespace halvorn::sessions
