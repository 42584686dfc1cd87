#include <windows.h>
// The system headers below use the types windows.h declares.
#include <tlhelp32.h>

#include <map>
#include <set>

#include "base/win32.h"
#include "winutil/winutil.h"

namespace halvorn::winutil {
namespace {

// When the process started, or 0 when it cannot be opened (it ended, or it is not ours).
ULONGLONG createdAt(DWORD pid) {
  base::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created, exited, kernel, user;
  if (!h.Valid() || !GetProcessTimes(h.Get(), &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::vector<int64_t> Descendants(int64_t pid) {
  base::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.Valid()) return {};
  std::multimap<DWORD, DWORD> children;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.Get(), &e); ok; ok = Process32NextW(snap.Get(), &e)) {
    if (e.th32ProcessID != 0) children.emplace(e.th32ParentProcessID, e.th32ProcessID);
  }
  std::vector<int64_t> out;
  std::set<DWORD> seen{static_cast<DWORD>(pid)};
  std::vector<std::pair<DWORD, ULONGLONG>> todo{{static_cast<DWORD>(pid), createdAt(pid)}};
  while (!todo.empty()) {
    auto [parent, parentStart] = todo.back();
    todo.pop_back();
    auto [b, e2] = children.equal_range(parent);
    for (auto it = b; it != e2; ++it) {
      // A parent id stays on record after the parent ends and may be reused: a "child" that
      // started before its parent belongs to an earlier process of that id.
      ULONGLONG start = createdAt(it->second);
      if (parentStart != 0 && start != 0 && start < parentStart) continue;
      if (!seen.insert(it->second).second) continue;
      out.push_back(it->second);
      todo.emplace_back(it->second, start);
    }
  }
  return out;
}

}  // namespace halvorn::winutil
