#include <windows.h>

#include <bit>
#include <chrono>
#include <mutex>

#include "base/win32.h"
#include "sysinfo/sysinfo.h"

namespace halvorn::sysinfo {
namespace {

int countCPUs() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<unsigned long long>(process));
  }
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<int>(n) : 1;
}

// Counted before main, like the process's other start-up facts.
const int kCPUCount = countCPUs();

}  // namespace

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH * 4 + 1] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  return base::Narrow(std::wstring_view(name, size));
}

double BootedAt() {
  static std::once_flag once;
  static double booted = 0;
  std::call_once(once, [] {
    auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    booted = now.count() - static_cast<double>(GetTickCount64()) / 1000.0;
  });
  return booted;
}

int64_t UptimeSeconds() { return static_cast<int64_t>(GetTickCount64() / 1000); }

uint64_t memoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

int CPUCount() { return kCPUCount; }

}  // namespace halvorn::sysinfo
