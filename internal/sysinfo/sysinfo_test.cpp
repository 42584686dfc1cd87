#include "sysinfo/sysinfo.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace halvorn::sysinfo {
namespace {

TEST(MachineNameTest, HostNameRule) {
  struct Case {
    std::string host, want;
  } cases[] = {
      {"Build-PC.office", "build-pc-native"},
      {"STUDIO", "studio-native"},
      {".hidden.name", ".hidden.name-native"},
      {"a..b", "a-native"},
      {"", "windows-native"},
  };
  for (const auto& c : cases) EXPECT_EQ(MachineNameFor(c.host), c.want) << c.host;
}

TEST(MachineFactsTest, AgreeWithTheKernelsOwnFigures) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(HostName(), host);
  EXPECT_EQ(DefaultMachineName(), MachineNameFor(host));

  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  meminfo >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  EXPECT_EQ(memoryBytes(), kib * 1024);

  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(CPUCount(), CPU_COUNT(&set));

  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  EXPECT_NEAR(static_cast<double>(UptimeSeconds()), uptime, 2.0);
  double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(BootedAt(), now - uptime, 2.0);
}

TEST(MachineFactsTest, BootTimeIsComputedOnceForEveryCaller) {
  std::vector<double> seen(8);
  std::vector<std::thread> threads;
  for (auto& v : seen) threads.emplace_back([&v] { v = BootedAt(); });
  for (auto& t : threads) t.join();
  for (double v : seen) EXPECT_EQ(v, seen[0]);
  EXPECT_EQ(BootedAt(), seen[0]);
}

}  // namespace
}  // namespace halvorn::sysinfo
