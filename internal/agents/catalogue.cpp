#include "agents/catalogue.h"

#include <re2/re2.h>

#include "base/strings.h"
#include "paths/paths.h"
#include "vpath/vpath.h"

namespace halvorn::agents {
namespace {

// A version text that is not a number is shown cut to this many bytes.
constexpr std::size_t kVersionCut = 24;
constexpr std::string_view kUnavailableHere = "Not available on Windows yet";
constexpr std::string_view kDefaultComSpec = R"(C:\Windows\System32\cmd.exe)";

struct Row {
  std::string_view id, name, maker, blurb;
  bool fullyIntegrated;
};

constexpr Row kRows[] = {
    {"claude", "Claude Code", "Anthropic",
     "Anthropic's coding agent. Fully integrated: live status, chat, rooms and delegation.", true},
    {"codex", "Codex", "OpenAI", "OpenAI's coding agent for the terminal.", false},
    {"grok", "Grok Build", "xAI", "xAI's coding agent harness, a full-screen terminal UI.", false},
    {"kimi", "Kimi Code", "Moonshot AI",
     "Moonshot's coding agent, a single binary (international edition).", false},
    {"omp", "Oh My Pi", "Open source", "A terminal coding agent with an IDE's tools wired in.",
     false},
};

std::string winJoin(std::string_view a, std::string_view b) {
  if (a.empty()) return vpath::WinClean(b);
  return vpath::WinClean(std::string(a) + "\\" + std::string(b));
}

std::string posixJoin(std::string_view a, std::string_view b) {
  return std::string(a) + "/" + std::string(b);
}

}  // namespace

std::vector<Spec> All() {
  std::vector<Spec> specs;
  for (const Row& r : kRows) {
    Spec s{std::string(r.id),
           std::string(r.name),
           std::string(r.maker),
           std::string(r.blurb),
           "",
           r.fullyIntegrated,
           ""};
    if (const Installer* in = installerFor(r.id)) {
      s.Install = std::string(in->Command);
    } else {
      s.Unavailable = std::string(kUnavailableHere);
    }
    specs.push_back(std::move(s));
  }
  return specs;
}

std::vector<std::string> catalogueIDs() {
  std::vector<std::string> ids;
  for (const Row& r : kRows) ids.emplace_back(r.id);
  return ids;
}

const Installer* installerFor(std::string_view id) {
  for (const Installer& in : Installers()) {
    if (in.ID == id) return &in;
  }
  return nullptr;
}

std::vector<std::string> extraDirsFor(const DirFacts& f) {
  if (f.Windows) {
    return {
        winJoin(f.Home, R"(.local\bin)"), winJoin(f.LocalAppData, R"(Programs\OpenAI\Codex\bin)"),
        winJoin(f.Home, R"(.grok\bin)"),  winJoin(f.Home, R"(.kimi-code\bin)"),
        winJoin(f.LocalAppData, "omp"),   winJoin(f.Home, R"(.bun\bin)"),
        winJoin(f.AppData, "npm"),        winJoin(f.Home, R"(.codex\bin)"),
    };
  }
  // The per-user application folders of Windows have their usual Linux homes; Codex's own
  // Windows folder has none.
  return {
      posixJoin(f.Home, ".local/bin"),     posixJoin(f.Home, ".grok/bin"),
      posixJoin(f.Home, ".kimi-code/bin"), posixJoin(f.Home, ".omp"),
      posixJoin(f.Home, ".bun/bin"),       posixJoin(f.Home, ".npm-global/bin"),
      posixJoin(f.Home, ".codex/bin"),
  };
}

std::string searchPathFor(std::string_view agentPath, const std::vector<std::string>& extra,
                          bool windows) {
  std::vector<std::string> parts;
  if (!agentPath.empty()) parts.emplace_back(agentPath);
  parts.insert(parts.end(), extra.begin(), extra.end());
  return base::Join(parts, windows ? ";" : ":");
}

std::vector<std::string> commandFor(const std::string& path, const LaunchFacts& f) {
  if (!f.Windows) return {path};
  std::string last = paths::Base(path, paths::Style::kWindows);
  auto dot = last.rfind('.');
  std::string ext = dot == std::string::npos ? "" : base::ToLowerASCII(last.substr(dot));
  if (ext != ".cmd" && ext != ".bat") return {path};

  // The launch script npm writes names its JavaScript entry relative to the script's folder.
  static const RE2 kNpmLauncher(R"re("%dp0%\\([^"]+)"\s+%\*)re");
  if (auto text = f.ReadFile(path)) {
    std::string entry;
    if (RE2::PartialMatch(*text, kNpmLauncher, &entry)) {
      std::string dir = paths::Dir(path, paths::Style::kWindows);
      std::string script = winJoin(dir, entry);
      if (f.IsFile(script)) {
        std::string node = winJoin(dir, "node.exe");
        if (!f.IsFile(node)) node = f.LookPath("node");
        if (!node.empty()) return {node, script};
      }
    }
  }
  std::string comSpec = f.ComSpec.empty() ? std::string(kDefaultComSpec) : f.ComSpec;
  return {comSpec, "/d", "/c", path};
}

std::string VersionNumber(std::string_view text) {
  static const RE2 kVersion(R"((\d+\.\d+(\.\d+)?([-.+][0-9A-Za-z.]+)?))");
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return "installed";
  std::string found;
  if (RE2::PartialMatch(trimmed, kVersion, &found)) return found;
  return std::string(trimmed.substr(0, kVersionCut));
}

std::string versionLine(std::string_view output) {
  std::string text = base::ReplaceAll(output, "\r", "");
  auto nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  return text;
}

void mergeScan(PhaseTable& table, const PhaseTable& found) {
  for (const auto& [id, phase] : found) {
    auto it = table.find(id);
    if (it != table.end()) {
      const std::string& now = it->second.State;
      if (now == "installing" || now == "queued") continue;
      if (now == "failed" && phase.State == "missing") continue;
    }
    table[id] = phase;
  }
}

std::string lastLine(std::string_view log) {
  std::string_view trimmed = base::TrimSpace(log);
  auto nl = trimmed.rfind('\n');
  if (nl != std::string_view::npos) trimmed.remove_prefix(nl + 1);
  return std::string(base::TrimSpace(trimmed));
}

std::string failureReason(std::string_view id, bool installerOK, std::string_view log) {
  if (installerOK) {
    return "Installed, but `" + std::string(id) + "` isn't found on your PATH yet.";
  }
  std::string last = lastLine(log);
  return last.empty() ? "The installer failed." : last;
}

}  // namespace halvorn::agents
