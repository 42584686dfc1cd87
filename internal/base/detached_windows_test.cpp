#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/detached.h"
#include "base/eventually_test.h"
#include "base/fspath.h"
#include "base/tempdir.h"
#include "base/win32.h"
#include "paths/testchild_test.h"

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;

// Writes its arguments, then whether the handle value in the first one is open here, then
// whether it has a console, to the file named by the second; renamed into place when whole.
int report(const std::vector<std::string>& args) {
  HANDLE probe = reinterpret_cast<HANDLE>(std::stoull(args[0]));
  DWORD flags = 0;
  std::ostringstream out;
  for (size_t i = 2; i < args.size(); ++i) out << "arg:" << args[i] << "\n";
  out << "inherited:" << (GetHandleInformation(probe, &flags) ? "yes" : "no") << "\n";
  out << "console:" << (GetConsoleWindow() != nullptr ? "yes" : "no") << "\n";
  std::string path = args[1];
  std::ofstream(FsPath(path + ".tmp"), std::ios::binary) << out.str();
  std::filesystem::rename(FsPath(path + ".tmp"), FsPath(path));
  return 0;
}
const bool registered = paths::testchild::Register("report", report);

std::string waitForFile(const std::string& path) {
  Eventually([&] { return std::filesystem::exists(FsPath(path)); }, 20s);
  std::ifstream in(FsPath(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(StartDetachedWindows, PassesArgumentsAndNoHandles) {
  auto dir = MakeTempDir("halvorn-detached-");
  ASSERT_TRUE(dir) << dir.error().Message();
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle inheritable(CreateEventW(&sa, TRUE, FALSE, nullptr));
  ASSERT_TRUE(inheritable.Valid());
  std::string out = *dir + "\\out";
  std::string value = std::to_string(reinterpret_cast<uintptr_t>(inheritable.Get()));
  auto st = StartDetached(paths::testchild::Argv(
      "report", {value, out, "a b", R"(say "hi")", "", R"(C:\dir\)", "\xc3\xa9"}));
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(waitForFile(out),
            "arg:a b\narg:say \"hi\"\narg:\narg:C:\\dir\\\narg:\xc3\xa9\ninherited:no\n"
            "console:no\n");
  std::filesystem::remove_all(FsPath(*dir));
}

TEST(StartDetachedWindows, StartFailuresNameTheProgram) {
  auto st = StartDetached({"halvorn-no-such-program"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "exec: \"halvorn-no-such-program\": executable file not found in %PATH%");
  auto missing = StartDetached({"C:\\halvorn\\missing.exe"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("fork/exec C:\\halvorn\\missing.exe: "))
      << missing.error().Message();
  EXPECT_FALSE(StartDetached({}));
}

}  // namespace
}  // namespace halvorn::base
