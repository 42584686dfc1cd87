#include <windows.h>
// The system headers below use the types windows.h declares.
#include <bcrypt.h>

#include "base/tempdir.h"
#include "base/win32.h"

namespace halvorn::base {
namespace {

// Tries with fresh random names; a clash this many times means something else is wrong.
constexpr int kNameTries = 100;

}  // namespace

std::string TempRoot() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::string root = Narrow(std::wstring_view(buf, n));
  while (root.size() > 3 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  const std::string root = TempRoot();
  for (int i = 0; i < kNameTries; ++i) {
    unsigned char random[6];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return Fail(Error("mkdir " + root + ": no random source"));
    }
    std::string folder = root + "\\" + std::string(prefix);
    for (unsigned char b : random) folder += fmt::format("{:02x}", b);
    if (CreateDirectoryW(Wide(folder).c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return Fail(LastError("mkdir " + folder));
  }
  return Fail(Error("mkdir " + root + ": no free name"));
}

}  // namespace halvorn::base
