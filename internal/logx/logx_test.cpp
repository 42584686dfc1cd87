#include "logx/logx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/tempdir_test.h"
#include "paths/paths.h"

namespace halvorn::logx {
namespace {

namespace fs = std::filesystem;

std::string readLog() {
  std::ifstream in(paths::LogFile(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process-wide log writes into a private data folder chosen before the first entry.
const base::TempDir dataParent("halvorn-logx");
const bool dataSet = [] {
  base::Setenv("TANDREL_HALVORN_DATA", dataParent.Path() + "/data");
  return true;
}();

TEST(FormatEntry, StampsLocalTimeWithItsOffset) {
  struct Case {
    const char* tz;
    long offsetSeconds;
    std::string want;
  };
  // 9 March 2026, 14:03:07.123456 local time.
  const std::vector<Case> cases = {
      {"XYZ-2", 2 * 3600, "2026-03-09T14:03:07.123+02:00 ok\n"},
      {"UTC0", 0, "2026-03-09T14:03:07.123Z ok\n"},
      {"XYZ+3:30", -(3 * 3600 + 1800), "2026-03-09T14:03:07.123-03:30 ok\n"},
  };
  using namespace std::chrono;
  const auto saved = base::LookupEnv("TZ");
  for (const auto& c : cases) {
    base::Setenv("TZ", c.tz);
    tzset();
    auto local = sys_days{year(2026) / March / 9} + hours(14) + minutes(3) + seconds(7);
    auto t = local - seconds(c.offsetSeconds) + microseconds(123456);
    EXPECT_EQ(FormatEntry(time_point_cast<system_clock::duration>(t), "ok"), c.want) << c.tz;
  }
  if (saved) {
    base::Setenv("TZ", *saved);
  } else {
    base::Unsetenv("TZ");
  }
  tzset();
}

TEST(FormatEntry, MultiLineMessageGetsOneStamp) {
  std::string e = FormatEntry(std::chrono::system_clock::now(), "first\nsecond");
  EXPECT_TRUE(std::regex_match(
      e, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) first\nsecond\n)")))
      << e;
}

// Quiet is for good, so one test shows both sides of it, in order.
TEST(Printf, CopiesToStderrUntilQuiet) {
  testing::internal::CaptureStderr();
  Printf("before: {} {}", "quiet", 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" before: quiet 1\n"), std::string::npos) << err;

  Quiet();
  testing::internal::CaptureStderr();
  Printf("after: {}", 2);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");

  std::string log = readLog();
  EXPECT_NE(log.find(" before: quiet 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" after: 2\n"), std::string::npos) << log;
}

TEST(Printf, ConcurrentEntriesStayWhole) {
  constexpr int kThreads = 8, kLines = 400;
  Quiet();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          Printf("race: t{} i{} {}", t, i, std::string(50 + i % 70, 'x'));
      });
    }
  }
  std::istringstream in(readLog());
  std::string line;
  int races = 0;
  const std::regex shape(R"(\S+ race: t(\d) i(\d+) (x+))");
  std::vector<int> next(kThreads, 0);
  while (std::getline(in, line)) {
    if (line.find("race:") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    ASSERT_EQ(i, next[t]++) << "entries of one thread stay in order";
    ASSERT_EQ(m[3].length(), 50 + i % 70);
    ++races;
  }
  EXPECT_EQ(races, kThreads * kLines);
}

}  // namespace
}  // namespace halvorn::logx
