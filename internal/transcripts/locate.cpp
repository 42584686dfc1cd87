#include "transcripts/locate.h"

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "base/json.h"
#include "paths/paths.h"
#include "transcripts/encode.h"
#include "transcripts/fs.h"

namespace halvorn::transcripts {
namespace {

// The working-folder search reads only the head of the newest rollouts, which is where Codex
// records the folder; an older session is not worth opening every file for.
constexpr std::size_t kCodexCandidates = 24;
constexpr std::size_t kCodexHeadBytes = 8192;
constexpr std::string_view kJSONL = ".jsonl";

using NameTest = std::function<bool(const std::string&)>;

bool hasFloor(base::SysTime floor) { return floor != base::SysTime{}; }

bool afterFloor(const FileStatus& st, base::SysTime floor) {
  return !hasFloor(floor) || st.ModTime >= floor;
}

// A transcript candidate: a file (not a folder) written since the floor.
bool floorOK(const std::optional<FileStatus>& st, base::SysTime floor) {
  return st && !st->Dir && afterFloor(*st, floor);
}

bool isJSONL(const std::string& name) {
  return name.size() >= kJSONL.size() && name.ends_with(kJSONL);
}

std::string home() { return paths::Home(); }

// Keeps the newest of the candidates offered; ties keep the first.
struct Newest {
  std::string path;
  base::SysTime time;
  void offer(const std::string& p, base::SysTime t) {
    if (path.empty() || t > time) {
      path = p;
      time = t;
    }
  }
};

// The folder and its resolved form, each once, in that order.
std::vector<std::string> bothForms(std::string_view cwd) {
  std::string given(cwd);
  std::string real = resolved(given);
  if (real == given) return {given};
  return {given, real};
}

std::string newestIn(const std::vector<std::string>& folders, base::SysTime floor,
                     const NameTest& test) {
  Newest best;
  std::set<std::string> seen;
  for (const std::string& dir : folders) {
    if (dir.empty() || !seen.insert(dir).second) continue;
    auto entries = listDir(dir);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.Dir || !test(e.Name)) continue;
      std::string p = joinPath(dir, e.Name);
      auto st = lstatPath(p);
      if (!st || !afterFloor(*st, floor)) continue;
      best.offer(p, st->ModTime);
    }
  }
  return best.path;
}

// Names in `dir` that a "*" pattern of one element matches, in sorted order: those with the
// given prefix and suffix.
std::vector<std::string> matchNames(const std::string& dir, std::string_view prefix,
                                    std::string_view suffix) {
  std::vector<std::string> out;
  auto entries = listDir(dir);
  if (!entries) return out;
  for (const DirEntry& e : *entries) {
    if (e.Name.size() >= prefix.size() + suffix.size() && e.Name.starts_with(prefix) &&
        e.Name.ends_with(suffix)) {
      out.push_back(joinPath(dir, e.Name));
    }
  }
  return out;
}

std::string locateClaude(std::string_view cwd, std::string_view id, base::SysTime floor) {
  std::string base = joinPath(home(), ".claude/projects");
  std::vector<std::string> folders;
  for (const std::string& f : bothForms(cwd)) folders.push_back(joinPath(base, ClaudeDir(f)));
  if (IsStandardID(id)) {
    for (const std::string& dir : folders) {
      std::string p = joinPath(dir, std::string(id) + ".jsonl");
      if (auto st = statPath(p); st && !st->Dir) return p;
    }
  }
  return newestIn(folders, floor, isJSONL);
}

struct Rollout {
  std::string path;
  base::SysTime time;
};

// Every rollout below `dir` that `keep` accepts by name, in walk order (names sorted).
void walkRollouts(const std::string& dir, const NameTest& keep, base::SysTime floor,
                  std::vector<Rollout>& out) {
  auto entries = listDir(dir);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    std::string p = joinPath(dir, e.Name);
    if (e.Dir) {
      walkRollouts(p, keep, floor, out);
      continue;
    }
    if (!e.Name.starts_with("rollout-") || !e.Name.ends_with(kJSONL) || !keep(e.Name)) continue;
    auto st = lstatPath(p);
    if (!st || !afterFloor(*st, floor)) continue;
    out.push_back(Rollout{std::move(p), st->ModTime});
  }
}

// The rollouts passing the floor, newest first (equal times in walk order), at most `limit`.
std::vector<std::string> codexRollouts(base::SysTime floor, std::size_t limit,
                                       const NameTest& keep) {
  std::vector<Rollout> all;
  walkRollouts(joinPath(home(), ".codex/sessions"), keep, floor, all);
  std::stable_sort(all.begin(), all.end(),
                   [](const Rollout& a, const Rollout& b) { return a.time > b.time; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < all.size() && i < limit; ++i) out.push_back(std::move(all[i].path));
  return out;
}

std::string locateCodex(std::string_view cwd, std::string_view id, base::SysTime floor) {
  if (IsStandardID(id)) {
    // Only rollouts of this id can be the answer, so only they are looked at.
    std::string suffix = std::string(id) + ".jsonl";
    auto byID = codexRollouts(base::SysTime{}, 1,
                              [&](const std::string& name) { return name.ends_with(suffix); });
    if (!byID.empty()) return byID.front();
  }
  std::vector<std::string> needles;
  for (const std::string& f : bothForms(cwd)) {
    needles.push_back("\"cwd\":" + base::WriteJSON(base::Json(f)));
  }
  for (const std::string& p :
       codexRollouts(floor, kCodexCandidates, [](const std::string&) { return true; })) {
    auto head = readHead(p, kCodexHeadBytes);
    if (!head) continue;
    for (const std::string& needle : needles) {
      if (head->find(needle) != std::string::npos) return p;
    }
  }
  return "";
}

std::string locateGrok(std::string_view cwd, std::string_view id, base::SysTime floor) {
  std::string base = joinPath(home(), ".grok/sessions");
  if (IsStandardID(id)) {
    for (const std::string& session : matchNames(base, "", "")) {
      std::string p = joinPath(joinPath(session, std::string(id)), "updates.jsonl");
      if (lstatPath(p)) return p;
    }
  }
  Newest best;
  for (const std::string& f : bothForms(cwd)) {
    std::string project = joinPath(base, GrokEncode(f));
    for (const std::string& session : matchNames(project, "", "")) {
      std::string p = joinPath(session, "updates.jsonl");
      auto st = statPath(p);
      if (st && afterFloor(*st, floor)) best.offer(p, st->ModTime);
    }
  }
  return best.path;
}

// A Kimi session folder's wire file: the main agent's, else the session's own.
std::string kimiWire(const std::string& session) {
  for (const char* rel : {"agents/main/wire.jsonl", "wire.jsonl"}) {
    std::string p = joinPath(session, rel);
    if (statPath(p)) return p;
  }
  return "";
}

std::string locateKimi(std::string_view cwd, std::string_view id, base::SysTime floor) {
  std::string base = joinPath(home(), ".kimi-code/sessions");
  if (IsKimiID(id)) {
    for (const std::string& project : matchNames(base, "wd_", "")) {
      std::string session = joinPath(project, std::string(id));
      if (!lstatPath(session)) continue;
      if (std::string wire = kimiWire(session); !wire.empty()) return wire;
    }
  }
  std::vector<std::string> projects;
  std::set<std::string> seen;
  auto add = [&](std::string p) {
    if (seen.insert(p).second) projects.push_back(std::move(p));
  };
  for (const std::string& f : bothForms(cwd)) {
    add(joinPath(base, KimiKey(f)));
    for (std::string& p :
         matchNames(base, "wd_" + KimiSlug(paths::Base(f, paths::Style::kPosix)) + "_", "")) {
      add(std::move(p));
    }
  }
  Newest best;
  for (const std::string& project : projects) {
    auto entries = listDir(project);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (!e.Dir) continue;
      std::string wire = kimiWire(joinPath(project, e.Name));
      if (wire.empty()) continue;
      auto st = statPath(wire);
      if (floorOK(st, floor)) best.offer(wire, st->ModTime);
    }
  }
  return best.path;
}

std::string locateOmp(std::string_view cwd, std::string_view id, base::SysTime floor) {
  std::string agentDir = envValue("PI_CODING_AGENT_DIR");
  if (agentDir.empty()) agentDir = joinPath(home(), ".omp/agent");
  std::string sessions = joinPath(agentDir, "sessions");
  if (IsStandardID(id)) {
    std::string suffix = "_" + std::string(id) + ".jsonl";
    for (const std::string& project : matchNames(sessions, "", "")) {
      auto found = matchNames(project, "", suffix);
      if (!found.empty()) return found.front();
    }
  }
  std::vector<std::string> folders;
  for (const std::string& f : bothForms(cwd)) folders.push_back(joinPath(sessions, OmpDir(f)));
  std::string found = newestIn(folders, floor, isJSONL);
  if (!found.empty() || !hasFloor(floor)) return found;
  return newestIn(matchNames(sessions, "", ""), floor, isJSONL);
}

using Locator = std::string (*)(std::string_view cwd, std::string_view id, base::SysTime floor);

struct Tool {
  std::string_view name;
  Locator locate;
};

constexpr Tool kTools[] = {
    {"claude", locateClaude}, {"codex", locateCodex}, {"grok", locateGrok},
    {"kimi", locateKimi},     {"omp", locateOmp},
};

}  // namespace

Located Locate(std::string_view tool, std::string_view cwd, std::string_view pinned,
               std::string_view id, base::SysTime floor) {
  if (!pinned.empty()) {
    auto st = statPath(std::string(pinned));
    if (!st) return Located{"", true};
    if (floorOK(st, floor)) return Located{std::string(pinned), false};
  }
  for (const Tool& t : kTools) {
    if (t.name == tool) return Located{t.locate(cwd, id, floor), false};
  }
  Newest best;
  for (const Tool& t : kTools) {
    std::string p = t.locate(cwd, id, floor);
    if (p.empty()) continue;
    if (auto st = statPath(p)) best.offer(p, st->ModTime);
  }
  return Located{best.path, false};
}

}  // namespace halvorn::transcripts
