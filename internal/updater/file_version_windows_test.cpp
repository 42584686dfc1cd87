#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "base/tempdir.h"
#include "base/win32.h"
#include "updater/file_version.h"

namespace halvorn::updater {
namespace {

TEST(FileVersionWindows, ReadsTheFourNumbersOrSaysThereAreNone) {
  // This test program carries testdata/version.rc.
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  auto own = FileVersion(base::Narrow(std::wstring_view(self, n)));
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_EQ(*own, "1.2.3.4");

  auto dir = base::MakeTempDir("halvorn-version-");
  ASSERT_TRUE(dir) << dir.error().Message();
  std::string text = *dir + "\\TandrelHalvorn-setup.exe";
  std::ofstream(std::filesystem::path(base::Wide(text)), std::ios::binary) << "MZ not a program";
  auto none = FileVersion(text);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "install: the installer has no file version");
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(base::Wide(*dir)), ec);
}

}  // namespace
}  // namespace halvorn::updater
