#include <sched.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "sysinfo/sysinfo.h"

namespace halvorn::sysinfo {
namespace {

double seconds(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int countCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// Counted before main, like the process's other start-up facts.
const int kCPUCount = countCPUs();

}  // namespace

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

double BootedAt() {
  static std::once_flag once;
  static double booted = 0;
  std::call_once(once, [] { booted = seconds(CLOCK_REALTIME) - seconds(CLOCK_BOOTTIME); });
  return booted;
}

int64_t UptimeSeconds() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return ts.tv_sec;
}

uint64_t memoryBytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

int CPUCount() { return kCPUCount; }

}  // namespace halvorn::sysinfo
