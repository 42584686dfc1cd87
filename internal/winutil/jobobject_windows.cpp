#include <windows.h>

#include <algorithm>

#include "winutil/jobobject.h"

namespace halvorn::winutil {
namespace {

// A job's process list: room for this many ids at first, then for what it reports plus some.
constexpr DWORD kFirstListRoom = 256;
constexpr DWORD kListSlack = 16;
constexpr DWORD kMaxListRoom = 65535;

}  // namespace

base::Result<base::Handle> NewKillOnCloseJob() {
  base::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.Valid()) return base::Fail(base::LastError("job"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return base::Fail(base::LastError("job"));
  }
  return job;
}

base::Result<std::vector<int64_t>> JobObjectPids(void* job) {
  DWORD room = kFirstListRoom;
  while (true) {
    std::vector<char> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(buf.size()), nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
      return base::Fail(base::LastError("job: list"));
    }
    if (list->NumberOfAssignedProcesses > room && room <= kMaxListRoom) {
      room = list->NumberOfAssignedProcesses + kListSlack;
      continue;
    }
    std::vector<int64_t> pids;
    DWORD n = std::min<DWORD>(list->NumberOfProcessIdsInList, room);
    for (DWORD i = 0; i < n; ++i) pids.push_back(static_cast<int64_t>(list->ProcessIdList[i]));
    return pids;
  }
}

}  // namespace halvorn::winutil
