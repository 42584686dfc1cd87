#include <windows.h>
// The system headers below use the types windows.h declares.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "base/env.h"
#include "base/fspath.h"
#include "base/tempdir.h"
#include "base/win32.h"
#include "paths/paths.h"

namespace halvorn::paths {
namespace {

// One private data folder for the whole test process, set before anything asks for DataDir.
const std::string& dataRoot() {
  static const std::string root = [] {
    std::string data = base::MakeTempDir("halvorn-paths-").value() + "\\data";
    base::Setenv("TANDREL_HALVORN_DATA", data);
    return data;
  }();
  return root;
}

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "";
  std::string out = base::Narrow(text);
  LocalFree(text);
  return out;
}

// The SDDL names of the two identities the access list may hold.
std::set<std::string> userAndSystem() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<char> buf(512);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size);
  CloseHandle(token);
  return {sidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid), "S-1-5-18"};
}

struct Entries {
  bool isProtected = false;
  std::set<std::string> sids;
  std::vector<BYTE> flags;
  int count = 0;
};

Entries entriesOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  Entries e;
  std::wstring wide = base::Wide(path);
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no access list on " << path;
    return e;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  e.isProtected = (control & SE_DACL_PROTECTED) != 0;
  e.count = dacl == nullptr ? -1 : dacl->AceCount;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    e.sids.insert(sidText(&ace->SidStart));
    e.flags.push_back(ace->Header.AceFlags);
  }
  LocalFree(sd);
  return e;
}

TEST(DataDirWindows, EveryEntryLiesInTheDataFolder) {
  const std::string& d = dataRoot();
  EXPECT_EQ(DataDir(), d);
  EXPECT_EQ(ControlSocket(), d + "\\control.sock");
  EXPECT_EQ(SettingsFile(), d + "\\settings.json");
  EXPECT_EQ(HostKey(), d + "\\remote\\hostkey_ed25519");
  EXPECT_EQ(LogFile(), d + "\\logs\\tandrel-halvorn.log");
  EXPECT_EQ(in({"bin", ExeName("tmux")}), d + "\\bin\\tmux.exe");
  EXPECT_EQ(TandrelHome(), Join({Home(), ".tandrel"}));
}

TEST(EnsureWindows, ProtectsTheDataFolderWithExactlyTwoEntries) {
  const std::string& d = dataRoot();
  ASSERT_TRUE(Ensure()) << Ensure().error().Message();
  for (const char* sub : {"", "\\remote", "\\logs", "\\bin"}) {
    EXPECT_TRUE(std::filesystem::is_directory(base::FsPath(d + sub))) << sub;
  }
  Entries folder = entriesOf(d);
  EXPECT_TRUE(folder.isProtected);
  EXPECT_EQ(folder.count, 2);
  EXPECT_EQ(folder.sids, userAndSystem());
  for (BYTE f : folder.flags) {
    EXPECT_EQ(f & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  }

  std::string file = d + "\\inside.txt";
  std::ofstream(base::FsPath(file)) << "x";
  Entries inherited = entriesOf(file);
  EXPECT_EQ(inherited.count, 2);
  EXPECT_EQ(inherited.sids, userAndSystem());
  for (BYTE f : inherited.flags) EXPECT_NE(f & INHERITED_ACE, 0) << "the file inherits them";
}

TEST(EnsureWindows, RefusesARelativeDataFolderAndProtectAMissingObject) {
  auto relative = EnsureIn("relative\\data");
  ASSERT_FALSE(relative);
  EXPECT_NE(relative.error().Message().find("is not an absolute path"), std::string::npos);
  auto missing = Protect(dataRoot() + "\\missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("protect " + dataRoot() + "\\missing: "))
      << missing.error().Message();
}

TEST(ExecutableWindows, IsThisProgramsAbsolutePath) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::string exe = Executable();
  EXPECT_TRUE(IsAbs(exe)) << exe;
  EXPECT_TRUE(
      std::filesystem::equivalent(base::FsPath(exe), std::filesystem::path(std::wstring(buf, n))))
      << exe;
}

}  // namespace
}  // namespace halvorn::paths
