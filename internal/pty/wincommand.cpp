#include "pty/wincommand.h"

#include "base/cmdline.h"
#include "base/strings.h"
#include "paths/paths.h"

namespace halvorn::pty {
namespace {

constexpr std::string_view kDefaultPathExt = ".COM;.EXE;.BAT;.CMD";

std::vector<std::string> extensions(const std::vector<std::string>& env) {
  std::string raw = WindowsEnvValue(env, "PATHEXT").value_or("");
  if (raw.empty()) raw = kDefaultPathExt;
  std::vector<std::string> out;
  for (const auto& piece : base::Split(base::ToLowerASCII(raw), ";")) {
    std::string ext(base::Trim(piece, " "));
    if (ext.empty()) continue;
    if (ext.front() != '.') ext.insert(ext.begin(), '.');
    out.push_back(ext);
  }
  return out;
}

// The extension: from the last "." after the last "/" or "\", "" without one.
std::string extensionOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

std::optional<std::string> tryCandidate(const std::string& candidate,
                                        const std::vector<std::string>& exts,
                                        const FileCheck& exists) {
  if (!extensionOf(candidate).empty() && exists(candidate)) return candidate;
  for (const auto& ext : exts) {
    if (exists(candidate + ext)) return candidate + ext;
  }
  return std::nullopt;
}

// PATH's entries: ";" separates except inside double quotes, which are removed.
std::vector<std::string> pathEntries(std::string_view path) {
  std::vector<std::string> out;
  std::string entry;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!entry.empty()) out.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) out.push_back(entry);
  return out;
}

}  // namespace

std::optional<std::string> WindowsEnvValue(const std::vector<std::string>& env,
                                           std::string_view name) {
  std::optional<std::string> value;
  for (const auto& e : env) {
    std::string_view entryName = base::WindowsEnvName(e);
    if (!entryName.empty() && base::EqualFoldASCII(entryName, name)) {
      value = e.substr(entryName.size() + 1);
    }
  }
  return value;
}

base::Result<std::string> WindowsLookPath(const std::string& name,
                                          const std::vector<std::string>& env,
                                          const std::string& dir, const FileCheck& exists) {
  auto exts = extensions(env);
  if (name.find_first_of("\\/:") == std::string::npos) {
    for (const auto& entry : pathEntries(WindowsEnvValue(env, "PATH").value_or(""))) {
      if (auto found =
              tryCandidate(paths::Join({entry, name}, paths::Style::kWindows), exts, exists)) {
        return *found;
      }
    }
    return base::Failf("pty: {}: not found on PATH", name);
  }
  std::string candidate = name;
  if (!paths::IsAbs(name, paths::Style::kWindows) && !dir.empty()) {
    candidate = paths::Join({dir, name}, paths::Style::kWindows);
  }
  if (auto found = tryCandidate(candidate, exts, exists)) return *found;
  return base::Failf("pty: {}: not found", name);
}

base::Result<WindowsCommand> WindowsCommandFor(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env,
                                               const std::string& dir,
                                               const std::string& systemRoot,
                                               const FileCheck& exists) {
  if (argv.empty() || argv[0].empty()) return base::Failf("pty: no command");
  auto found = WindowsLookPath(argv[0], env, dir, exists);
  if (!found) return base::Fail(found.error());
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  std::string ext = base::ToLowerASCII(extensionOf(*found));
  if (ext == ".cmd" || ext == ".bat") {
    std::string shell = WindowsEnvValue(env, "ComSpec").value_or("");
    if (shell.empty())
      shell = paths::Join({systemRoot, "System32", "cmd.exe"}, paths::Style::kWindows);
    std::vector<std::string> words{*found};
    words.insert(words.end(), rest.begin(), rest.end());
    return WindowsCommand{shell, "cmd.exe /d /s /c \"" + base::WindowsCommandLine(words) + "\""};
  }
  std::vector<std::string> words{argv[0]};
  words.insert(words.end(), rest.begin(), rest.end());
  return WindowsCommand{*found, base::WindowsCommandLine(words)};
}

}  // namespace halvorn::pty
