// The end of a session's transcript: its pinned file, else the agent's conversation file in
// its project folder, else the newest conversation there.
#include "sessions/transcript.h"

#include <filesystem>
#include <system_error>

#include "paths/paths.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "transcripts/transcripts.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {
namespace {

std::optional<std::string> realPath(std::string_view virt) {
  auto real = vpath::Default().ToReal(virt);
  if (!real) return std::nullopt;
  return *real;
}

}  // namespace

std::string ClaudeProjectDir(std::string_view folder) { return transcripts::ClaudeDir(folder); }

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
  std::string out;
  bool found = TranscriptTail(
      id, [&](uint64_t n) { out.reserve(n); },
      [&](std::string_view piece) {
        out += piece;
        return true;
      });
  if (!found) return std::nullopt;
  return out;
}

bool Engine::TranscriptTail(std::string_view id, const TailLength& length, const TailSink& sink) {
  auto s = parts_->store.Get(id);
  if (!s) return false;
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
  if (candidate.empty()) return false;
  return readTail(candidate, kTranscriptTail, kTranscriptPiece, length, sink);
}

}  // namespace halvorn::sessions
