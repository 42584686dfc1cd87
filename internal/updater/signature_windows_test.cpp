#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "base/tempdir.h"
#include "base/win32.h"
#include "updater/signature.h"

namespace halvorn::updater {
namespace {

std::string ownProgram() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return base::Narrow(std::wstring_view(path, n));
}

TEST(VerifyInstallerWindows, FilesWithoutAuthenticodeAreRefusedAsUnsigned) {
  auto dir = base::MakeTempDir("halvorn-signature-");
  ASSERT_TRUE(dir) << dir.error().Message();
  std::string text = *dir + "\\TandrelHalvorn-setup.exe";
  std::ofstream(std::filesystem::path(base::Wide(text)), std::ios::binary) << "MZ not a program";
  // The feed's ed25519 signature counts for nothing here: only Authenticode does.
  Release release{.Version = "2.0",
                  .URL = "https://example.test/setup.exe",
                  .SHA256 = std::string(64, 'a'),
                  .Signature = "c2ln"};
  for (const std::string& path : {text, ownProgram()}) {
    auto st = VerifyInstaller({path, release.SHA256}, release, {});
    ASSERT_FALSE(st) << path;
    EXPECT_EQ(st.error().Message(), "install: the installer is not signed") << path;
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(base::Wide(*dir)), ec);
}

}  // namespace
}  // namespace halvorn::updater
