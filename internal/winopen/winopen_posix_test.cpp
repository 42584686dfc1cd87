#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/children_posix_test.h"
#include "base/eventually_test.h"
#include "base/quote.h"
#include "base/tempdir_test.h"
#include "winopen/winopen.h"

namespace halvorn::winopen {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in xdg-open first on PATH: each call leaves a file with its argument count and
// arguments, one per line.
class URLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "calls");
    fs::path opener = dir_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\n"
                          << "f=$(mktemp " << (dir_ / "calls").string() << "/.call-XXXXXX)\n"
                          << "printf '%s\\n' \"$#\" \"$@\" > \"$f\"\n"
                          << "mv \"$f\" \"" << (dir_ / "calls").string()
                          << "/$(basename \"$f\" | cut -c2-)\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  // The recorded calls once `n` have arrived (at most 10 s), sorted.
  std::vector<std::string> waitForCalls(size_t n) {
    std::vector<std::string> calls;
    base::Eventually(
        [&] {
          calls.clear();
          for (const auto& e : fs::directory_iterator(dir_ / "calls")) {
            if (!e.path().filename().string().starts_with(".")) calls.push_back(readFile(e.path()));
          }
          return calls.size() >= n;
        },
        10s);
    std::sort(calls.begin(), calls.end());
    return calls;
  }

  const base::TempDir folder_{"halvorn-winopen"};
  const fs::path dir_ = folder_.Path();
  std::string oldPath_;
};

TEST_F(URLTest, OnlyWebAddressesReachTheOpenerAsOneArgument) {
  const std::string refused[] = {
      "",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "-e https://example.test/",
      " https://example.test/",
      "https:/example.test/",
      "https://",
      "https:///etc/passwd",
      "ftp://example.test/",
      "httpx://example.test/",
      "https://example.test/a b",
      "https://example.test/\n--help",
      "https://example.test/\x7f",
  };
  for (const auto& addr : refused) {
    auto st = URL(addr);
    ASSERT_FALSE(st) << addr;
    EXPECT_EQ(st.error().Message(),
              "open " + base::Quote(addr) + ": only http and https addresses can be opened");
  }
  EXPECT_EQ(URL("file:///etc/passwd").error().Message(),
            "open \"file:///etc/passwd\": only http and https addresses can be opened");

  const std::string accepted[] = {
      "https://example.test/sign-in?code=$(id)&next=`id`;x|y",
      "HTTP://Example.TEST:8080/",
      "http://[::1]/x#frag",
  };
  for (const auto& addr : accepted) {
    auto st = URL(addr);
    ASSERT_TRUE(st) << addr << ": " << st.error().Message();
  }
  std::vector<std::string> want;
  for (const auto& addr : accepted) want.push_back("1\n" + addr + "\n");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(waitForCalls(std::size(accepted)), want);
  EXPECT_EQ(base::OwnChildren(), std::vector<int>{});
}

TEST_F(URLTest, MissingOpenerIsTheError) {
  ::setenv("PATH", (dir_ / "calls").c_str(), 1);
  auto st = URL("https://example.test/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "exec: \"xdg-open\": executable file not found in $PATH");
}

}  // namespace
}  // namespace halvorn::winopen
