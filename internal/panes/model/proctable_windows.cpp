#include <windows.h>
// The system headers below use the types windows.h declares.
#include <tlhelp32.h>
#include <winternl.h>

#include <optional>
#include <vector>

#include "base/win32.h"
#include "panes/model/names.h"
#include "panes/model/proctable.h"

namespace halvorn::panes {
namespace {

// The native query's class for a process's command line (missing from the SDK's enumeration).
constexpr PROCESSINFOCLASS kCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
constexpr ULONG kFirstCommandLineBuffer = 4096;
constexpr int kCommandLineTries = 4;
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);

base::SysTime fromFileTime(const FILETIME& ft) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr int64_t kEpochDiff = 116444736000000000LL;
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return base::SysTime(std::chrono::duration_cast<base::SysTime::duration>(
      std::chrono::nanoseconds((ticks - kEpochDiff) * 100)));
}

std::string commandLine(HANDLE process) {
  ULONG size = kFirstCommandLineBuffer;
  for (int attempt = 0; attempt < kCommandLineTries; ++attempt) {
    std::vector<char> buf(size);
    ULONG needed = 0;
    NTSTATUS st =
        NtQueryInformationProcess(process, kCommandLineInformation, buf.data(), size, &needed);
    if (st >= 0) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buf.data());
      std::wstring_view chars(text->Buffer, text->Length / sizeof(wchar_t));
      chars = chars.substr(0, chars.find(L'\0'));
      return base::Narrow(chars);
    }
    if (st != kInfoLengthMismatch && st != kBufferTooSmall && st != kBufferOverflow) return "";
    size = needed > size ? needed : size * 4;
  }
  return "";
}

struct ProcDetails {
  std::string line;
  base::SysTime start{};  // the zero time when it cannot be read
};

ProcDetails processDetails(DWORD pid, bool withLine) {
  base::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h.Valid()) return {};
  ProcDetails d;
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(h.Get(), &created, &exited, &kernel, &user)) d.start = fromFileTime(created);
  if (withLine) d.line = commandLine(h.Get());
  return d;
}

}  // namespace

ProcSnapshot ProcSnapshot::take() {
  ProcSnapshot snap;
  base::Handle list(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!list.Valid()) return snap;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(list.Get(), &e); ok; ok = Process32NextW(list.Get(), &e)) {
    int64_t pid = static_cast<int64_t>(e.th32ProcessID);
    Entry en;
    en.ppid = static_cast<int64_t>(e.th32ParentProcessID);
    en.comm = base::Narrow(e.szExeFile);
    snap.children_.emplace(en.ppid, pid);
    snap.procs_.emplace(pid, std::move(en));
  }
  return snap;
}

// Parent ids in the list are only hints on Windows (a parent's id is reused once it ends), so
// the list cannot say which processes are in a job; the job object's own list does.
std::optional<std::vector<int64_t>> ProcSnapshot::jobPids(int64_t) const { return std::nullopt; }

std::vector<ProcInfo> ProcSnapshot::collect(const std::vector<int64_t>& pids, int64_t mainPid,
                                            base::SysTime mainStart, bool withArgs) const {
  std::vector<ProcInfo> out;
  for (int64_t pid : pids) {
    auto it = procs_.find(pid);
    if (it == procs_.end()) continue;  // started after the snapshot, or ended
    ProcDetails d = processDetails(static_cast<DWORD>(pid), withArgs);
    ProcInfo p;
    p.pid = pid;
    p.ppid = it->second.ppid;
    p.exe = exeBase(it->second.comm);
    if (withArgs) p.args = posixArgs(d.line.empty() ? it->second.comm : d.line);
    p.start = pid == mainPid ? mainStart : d.start;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace halvorn::panes
