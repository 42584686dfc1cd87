#include <windows.h>
// After windows.h, which it needs.
#include <dwmapi.h>

#include "base/env.h"
#include "chrome.h"

namespace halvorn::tray {
namespace {

constexpr wchar_t kPersonalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The DWORD value `name` of the theme key; none when the key or value cannot be read.
bool readTheme(const wchar_t* name, DWORD& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD size = sizeof value, type = 0;
  LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD;
}

// The build number from the kernel's own version call (GetVersionEx answers what the manifest
// allows, not what runs).
DWORD buildNumber() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto fn = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (fn == nullptr || fn(&info) != 0) return 0;
  return info.dwBuildNumber;
}

void setAttribute(HWND hwnd, DWORD attribute, DWORD value) {
  DwmSetWindowAttribute(hwnd, attribute, &value, sizeof value);  // errors are ignored
}

}  // namespace

bool darkMode() {
  DWORD v = 1;
  return readTheme(L"AppsUseLightTheme", v) && v == 0;
}

bool taskbarDark() {
  DWORD v = 0;
  return !(readTheme(L"SystemUsesLightTheme", v) && v != 0);
}

bool backdropSupported() {
  if (base::Getenv("TANDREL_HALVORN_NO_BACKDROP") == "1") return false;
  return buildNumber() > 22620;
}

bool applyChrome(void* window, uint32_t backdrop) {
  HWND hwnd = static_cast<HWND>(window);
  setAttribute(hwnd, 33, 2);  // rounded corners
  setAttribute(hwnd, 20, darkMode() ? 1 : 0);
  if (!backdropSupported()) return false;
  MARGINS all{-1, -1, -1, -1};
  DwmExtendFrameIntoClientArea(hwnd, &all);
  setAttribute(hwnd, 38, backdrop);
  return true;
}

}  // namespace halvorn::tray
