#include "panes/model/proctable.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/strings.h"

namespace halvorn::panes {
namespace {

constexpr std::array<std::string_view, 9> kShellNames = {
    "bash", "sh", "zsh", "dash", "fish", "login", "pwsh", "powershell", "cmd"};
constexpr std::array<std::string_view, 2> kConsoleHostExes = {"conhost", "openconsole"};

template <size_t N>
bool among(const std::array<std::string_view, N>& names, const std::string& exe) {
  std::string l = base::ToLowerASCII(exe);
  return std::find(names.begin(), names.end(), l) != names.end();
}

bool later(const ProcInfo& a, const ProcInfo& b) {
  return a.start > b.start || (a.start == b.start && a.pid > b.pid);
}

}  // namespace

std::vector<Proc> buildTable(int64_t index, const std::string& tty, int64_t mainPid,
                             const std::vector<ProcInfo>& procs) {
  std::map<int64_t, const ProcInfo*> kept;
  for (const auto& p : procs)
    if (!among(kConsoleHostExes, p.exe)) kept.emplace(p.pid, &p);
  if (kept.empty()) return {};

  auto byStart = [](const ProcInfo* a, const ProcInfo* b) { return later(*b, *a); };
  std::map<int64_t, std::vector<const ProcInfo*>> children;
  std::vector<const ProcInfo*> roots;
  for (const auto& [pid, p] : kept) {
    if (kept.count(p->ppid) && pid != mainPid && p->ppid != pid) {
      children[p->ppid].push_back(p);
    } else {
      roots.push_back(p);
    }
  }
  if (roots.empty()) return {};
  for (auto& [pid, list] : children) std::sort(list.begin(), list.end(), byStart);
  std::sort(roots.begin(), roots.end(), byStart);
  auto mainRoot = std::find_if(roots.begin(), roots.end(),
                               [&](const ProcInfo* p) { return p->pid == mainPid; });
  if (mainRoot != roots.end()) std::rotate(roots.begin(), mainRoot, mainRoot + 1);

  const ProcInfo* candidate = kept.count(mainPid) ? kept[mainPid] : roots.front();
  const ProcInfo* fg = candidate;
  if (among(kShellNames, candidate->exe)) {
    const ProcInfo* best = nullptr;
    const ProcInfo* latestShell = nullptr;
    for (const auto& [pid, p] : kept) {
      if (among(kShellNames, p->exe)) {
        if (latestShell == nullptr || later(*p, *latestShell)) latestShell = p;
        continue;
      }
      bool qualifies = true;
      std::set<int64_t> passed{pid};
      for (int64_t up = p->ppid; kept.count(up) && passed.insert(up).second;) {
        const ProcInfo* a = kept[up];
        if (!among(kShellNames, a->exe)) {
          qualifies = false;
          break;
        }
        if (up == mainPid) break;
        up = a->ppid;
      }
      if (qualifies && (best == nullptr || later(*p, *best))) best = p;
    }
    fg = best ? best : latestShell ? latestShell : candidate;
  }

  std::set<int64_t> foreground;
  std::vector<const ProcInfo*> todo{fg};
  while (!todo.empty()) {
    const ProcInfo* p = todo.back();
    todo.pop_back();
    if (!foreground.insert(p->pid).second) continue;
    for (const ProcInfo* c : children[p->pid]) todo.push_back(c);
  }

  std::vector<Proc> rows;
  std::set<int64_t> emitted;
  auto emit = [&](auto& self, const ProcInfo* p) -> void {
    if (!emitted.insert(p->pid).second) return;
    rows.push_back(
        Proc{p->pid, p->ppid, index, tty, p->args, p->exe, p->start, foreground.count(p->pid) > 0});
    for (const ProcInfo* c : children[p->pid]) self(self, c);
  };
  for (const ProcInfo* r : roots) emit(emit, r);
  return rows;
}

}  // namespace halvorn::panes
