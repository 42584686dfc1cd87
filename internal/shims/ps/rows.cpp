#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/strings.h"
#include "paths/paths.h"
#include "shims/ps/ps.h"

namespace halvorn::shims {
namespace {

constexpr std::array<std::string_view, 4> kConsoleHosts = {"conhost", "openconsole", "winpty-agent",
                                                           "winpty"};
constexpr std::array<std::string_view, 11> kShells = {
    "bash", "sh",   "zsh",        "dash", "fish",           "login",
    "cmd",  "pwsh", "powershell", "tmux", "tandrel-halvorn"};
constexpr std::array<std::string_view, 4> kExtensions = {".exe", ".cmd", ".bat", ".com"};

template <size_t N>
bool amongFolded(const std::array<std::string_view, N>& names, std::string_view name) {
  std::string l = base::ToLowerASCII(name);
  return std::find(names.begin(), names.end(), l) != names.end();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The name after its last "\" or "/", without one program extension.
std::string baseProgram(std::string_view path) {
  if (path.empty()) return "";
  std::string name = paths::Base(path, paths::Style::kWindows);
  for (std::string_view ext : kExtensions) {
    std::string_view n = name;
    if (n.size() >= ext.size() && base::EqualFoldASCII(n.substr(n.size() - ext.size()), ext)) {
      name.resize(n.size() - ext.size());
      break;
    }
  }
  return name;
}

// Where an unquoted program path holding blanks ends: after `name` and one of the extensions
// (or none), when that is followed by a blank or the end and what precedes it is a path.
std::optional<size_t> namedProgramEnd(std::string_view line, std::string_view name) {
  std::string lowerLine = base::ToLowerASCII(line);
  std::string lowerName = base::ToLowerASCII(name);
  for (std::string_view ext : {".exe", ".cmd", ".bat", ".com", ""}) {
    std::string want = lowerName + std::string(ext);
    for (size_t at = lowerLine.find(want); at != std::string::npos;
         at = lowerLine.find(want, at + 1)) {
      size_t end = at + want.size();
      if (end != line.size() && !blank(line[end])) continue;
      if (line.substr(0, end).find_first_of("\\/:") == std::string_view::npos) return std::nullopt;
      return end;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string normArgs(std::string_view line, std::string_view name) {
  line = trimBlanks(line);
  if (line.empty()) return std::string(name);
  std::string_view program, rest;
  if (line.front() == '"') {
    size_t close = line.find('"', 1);
    if (close == std::string_view::npos) {
      program = line.substr(1);
    } else {
      program = line.substr(1, close - 1);
      rest = line.substr(close + 1);
    }
  } else {
    std::optional<size_t> end;
    if (!name.empty()) end = namedProgramEnd(line, name);
    if (!end) {
      end = std::min(line.find_first_of(" \t"), line.size());
    }
    program = line.substr(0, *end);
    rest = line.substr(*end);
  }
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  std::string out = baseProgram(program);
  if (out.empty()) out = std::string(name);
  if (!rest.empty()) {
    out += ' ';
    out += rest;
  }
  return out;
}

std::string exeOf(const panes::Proc& p) {
  if (!p.Exe.empty()) return baseProgram(p.Exe);
  std::string args = normArgs(p.Args, "");
  std::string_view word = std::string_view(args).substr(0, args.find_first_of(" \t"));
  if (word.starts_with('-')) word.remove_prefix(1);
  return word.empty() ? "?" : std::string(word);
}

std::vector<PsProc> buildRows(const std::vector<panes::Proc>& table) {
  std::vector<PsProc> rows;
  rows.reserve(table.size());
  std::vector<size_t> seq;  // each row's place in the table, for the index's "later wins"
  for (size_t i = 0; i < table.size(); ++i) {
    const panes::Proc& p = table[i];
    PsProc r;
    r.comm = exeOf(p);
    if (amongFolded(kConsoleHosts, r.comm)) continue;
    r.p = p;
    r.tty = p.TTY.starts_with("/dev/") ? p.TTY.substr(5) : p.TTY;
    if (r.tty.empty()) r.tty = "?";
    r.args = normArgs(p.Args, r.comm);
    r.pgid = p.PID;
    rows.push_back(std::move(r));
    seq.push_back(i);
  }

  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& x = rows[a].p;
    const auto& y = rows[b].p;
    if (x.StartedAt != y.StartedAt) return x.StartedAt < y.StartedAt;
    return x.PID < y.PID;
  });
  std::vector<PsProc> sorted;
  std::vector<size_t> sortedSeq;
  sorted.reserve(rows.size());
  for (size_t i : order) {
    sorted.push_back(std::move(rows[i]));
    sortedSeq.push_back(seq[i]);
  }

  // PID to row position; of two rows with one PID, the later one in the table.
  std::map<int64_t, size_t> index;
  for (size_t i = 0; i < sorted.size(); ++i) {
    auto [it, fresh] = index.emplace(sorted[i].p.PID, i);
    if (!fresh && sortedSeq[it->second] < sortedSeq[i]) it->second = i;
  }
  auto rowOf = [&](int64_t pid) -> std::optional<size_t> {
    auto it = index.find(pid);
    if (it == index.end()) return std::nullopt;
    return it->second;
  };
  std::map<int64_t, std::vector<size_t>> children;
  for (size_t i = 0; i < sorted.size(); ++i) {
    auto parent = rowOf(sorted[i].p.PPID);
    if (parent && *parent != i) children[sorted[i].p.PPID].push_back(i);
  }

  std::map<int64_t, std::vector<size_t>> groups;
  std::vector<int64_t> groupOrder;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i].tty == "?") continue;
    auto [it, fresh] = groups.try_emplace(sorted[i].p.Window);
    if (fresh) groupOrder.push_back(sorted[i].p.Window);
    it->second.push_back(i);
  }
  for (int64_t w : groupOrder) {
    const std::vector<size_t>& members = groups[w];
    std::set<size_t> in(members.begin(), members.end());
    auto inGroup = [&](int64_t pid) {
      auto r = rowOf(pid);
      return r && in.count(*r) > 0;
    };
    std::optional<size_t> leader;
    for (size_t i : members) {
      const auto& p = sorted[i].p;
      if (!inGroup(p.PPID) || p.PPID == p.PID) {
        leader = i;
        break;
      }
    }
    if (leader) sorted[*leader].leader = true;

    auto fgFlag = std::find_if(members.begin(), members.end(),
                               [&](size_t i) { return sorted[i].p.Foreground; });
    if (fgFlag != members.end()) {
      int64_t f = sorted[*fgFlag].p.PID;
      for (size_t i : members) {
        sorted[i].tpgid = f;
        if (sorted[i].p.Foreground) sorted[i].pgid = f;
      }
      continue;
    }
    if (!leader) continue;
    size_t cur = *leader;
    std::set<size_t> walked{cur};
    while (amongFolded(kShells, sorted[cur].comm)) {
      std::optional<size_t> last;
      for (size_t child : children[sorted[cur].p.PID])
        if (in.count(child)) last = child;
      if (!last || !walked.insert(*last).second) break;
      cur = *last;
    }
    int64_t f = sorted[cur].p.PID;
    for (size_t i : members) sorted[i].tpgid = f;
    std::vector<size_t> todo{cur};
    std::set<size_t> seen{cur};
    while (!todo.empty()) {
      size_t i = todo.back();
      todo.pop_back();
      sorted[i].pgid = f;
      for (size_t child : children[sorted[i].p.PID])
        if (in.count(child) && seen.insert(child).second) todo.push_back(child);
    }
  }

  for (PsProc& r : sorted) {
    r.stat = "S";
    if (r.leader) r.stat += 's';
    if (r.tpgid > 0 && r.tpgid == r.pgid) r.stat += '+';
  }
  return sorted;
}

}  // namespace halvorn::shims
