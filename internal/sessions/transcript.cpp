// The end of a session's transcript: its pinned file, else the agent's conversation file in
// its project folder, else the newest conversation there.
#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "paths/paths.h"
#include "sessions/files.h"
#include "sessions/sessions.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {
namespace {

bool asciiAlnum(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
}

std::optional<std::string> realPath(std::string_view virt) {
  auto real = vpath::Default().ToReal(virt);
  if (!real) return std::nullopt;
  return *real;
}

}  // namespace

std::string ClaudeProjectDir(std::string_view folder) {
  std::string out;
  out.reserve(folder.size());
  while (!folder.empty()) {
    base::Rune r = base::DecodeRune(folder);
    folder.remove_prefix(static_cast<size_t>(r.size));
    if (asciiAlnum(r.value)) {
      out += static_cast<char>(r.value);
    } else {
      out += r.value > 0xFFFF ? "--" : "-";
    }
  }
  return out;
}

std::string newest(const std::string& folder, std::string_view suffix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return "";
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return "";
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string best;
  fs::file_time_type bestTime{};
  for (const auto& name : names) {
    if (!name.ends_with(suffix)) continue;
    const fs::path p = fs::path(folder) / name;
    auto status = fs::symlink_status(p, ec);
    if (ec || fs::is_directory(status)) continue;
    auto t = fs::last_write_time(p, ec);
    if (ec) continue;
    if (best.empty() || t > bestTime) {
      best = p.string();
      bestTime = t;
    }
  }
  return best;
}

std::optional<std::string> Engine::Transcript(std::string_view id) {
  auto s = Session(id);
  if (!s) return std::nullopt;
  std::string candidate;
  if (s->TranscriptPath) {
    if (auto real = realPath(*s->TranscriptPath)) candidate = *real;
  }
  if (candidate.empty() || !exists(candidate)) {
    candidate.clear();
    if (auto cwd = realPath(s->Cwd)) {
      const std::string project = paths::Home() + "/.claude/projects/" + ClaudeProjectDir(*cwd);
      if (s->AgentTranscriptID && exists(project + "/" + *s->AgentTranscriptID + ".jsonl")) {
        candidate = project + "/" + *s->AgentTranscriptID + ".jsonl";
      } else {
        candidate = newest(project, ".jsonl");
      }
    }
  }
  if (candidate.empty()) return std::nullopt;
  return readTail(candidate, kTranscriptTail, kTranscriptPiece);
}

}  // namespace halvorn::sessions
