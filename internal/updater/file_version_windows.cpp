#include <fmt/format.h>
#include <windows.h>

#include <vector>

#include "base/win32.h"
#include "updater/file_version.h"

namespace halvorn::updater {

base::Result<std::string> FileVersion(const std::string& path) {
  std::wstring wide = base::Wide(path);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return base::Fail(base::Error("install: the installer has no file version"));
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, info.data())) {
    return base::Fail(base::LastError("install: the installer's file version"));
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      fixed == nullptr || length < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE) {
    return base::Fail(base::Error("install: the installer has no file version"));
  }
  return fmt::format("{}.{}.{}.{}", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                     HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
}

}  // namespace halvorn::updater
