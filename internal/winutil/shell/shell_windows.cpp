#include <windows.h>
#undef MessageBox

#include <vector>

#include "base/cmdline.h"
#include "base/win32.h"
#include "winutil/shell/shell.h"

namespace halvorn::winutil {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

base::Status regError(LSTATUS code, std::string_view what) {
  return base::Fail(base::WinError(what, static_cast<unsigned long>(code)));
}

// Sets a string value of `key` (opened or created under the current user with full access).
base::Status setString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr);
  if (r != ERROR_SUCCESS) return regError(r, "registry");
  r = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  if (r != ERROR_SUCCESS) return regError(r, "registry");
  return {};
}

// Starts `line` with creation `flags`, not waited for; its handles are released at once.
base::Status startLine(const std::wstring& app, const std::wstring& line, DWORD flags) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(L'\0');
  if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), buf.data(), nullptr, nullptr, FALSE,
                      flags, nullptr, nullptr, &si, &pi)) {
    return base::Fail(base::LastError("fork/exec " + base::Narrow(app.empty() ? line : app)));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace

void OnUIThread(const std::function<void()>& fn) { fn(); }

int MessageBox(const std::string& title, const std::string& text, uint32_t flags) {
  return MessageBoxW(nullptr, base::Wide(text).c_str(), base::Wide(title).c_str(),
                     flags | MB_TOPMOST);
}

base::Status SetClipboard(const std::string& text) {
  auto wide = base::WideNoNul(text);
  if (!wide) return base::Fail(wide.error());
  if (!OpenClipboard(nullptr)) return base::Fail(base::LastError("clipboard"));
  base::Status result;
  EmptyClipboard();
  size_t bytes = (wide->size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  void* p = mem ? GlobalLock(mem) : nullptr;
  if (p == nullptr) {
    result = base::Fail(base::LastError("clipboard"));
    if (mem) GlobalFree(mem);
  } else {
    memcpy(p, wide->c_str(), bytes);
    GlobalUnlock(mem);
    if (SetClipboardData(CF_UNICODETEXT, mem) == nullptr) {
      result = base::Fail(base::LastError("clipboard"));
      GlobalFree(mem);
    }
  }
  CloseClipboard();
  return result;
}

std::string GetClipboard() {
  if (!OpenClipboard(nullptr)) return "";
  std::string text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      text = base::Narrow(p);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

bool SingleInstance(const std::string& name) {
  // The handle stays open, and the name held, until the process ends.
  HANDLE h = CreateMutexW(nullptr, FALSE, base::Wide("Local\\" + name).c_str());
  return h != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
}

base::Status RegisterURLScheme(const std::string& scheme, const std::string& exe,
                               const std::string& displayName) {
  std::wstring key = L"Software\\Classes\\" + base::Wide(scheme);
  if (auto s = setString(key, nullptr, base::Wide("URL:" + displayName)); !s) return s;
  if (auto s = setString(key, L"URL Protocol", L""); !s) return s;
  return setString(key + L"\\shell\\open\\command", nullptr,
                   L"\"" + base::Wide(exe) + L"\" \"%1\"");
}

base::Status SetStartAtLogin(const std::string& name, const std::string& exe, bool on) {
  if (on) return setString(kRunKey, base::Wide(name).c_str(), L"\"" + base::Wide(exe) + L"\"");
  HKEY h = nullptr;
  LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &h, nullptr);
  if (r != ERROR_SUCCESS) return regError(r, "registry");
  r = RegDeleteValueW(h, base::Wide(name).c_str());
  RegCloseKey(h);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return regError(r, "registry");
  return {};
}

bool StartsAtLogin(const std::string& name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  LSTATUS r = RegQueryValueExW(h, base::Wide(name).c_str(), nullptr, &type, nullptr, nullptr);
  RegCloseKey(h);
  return r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

base::Status OpenTerminal(const std::string& title, const std::vector<std::string>& argv) {
  if (argv.empty()) return base::Fail(base::Error("exec: no command"));
  wchar_t found[MAX_PATH];
  if (SearchPathW(nullptr, L"wt.exe", nullptr, MAX_PATH, found, nullptr) > 0) {
    std::wstring wt = found;
    std::wstring line = L"\"" + wt + L"\" " + base::Wide(WindowsTerminalArgs(title, argv));
    if (startLine(wt, line, 0)) return {};
  }
  auto program = base::FindProgram(argv[0]);
  if (!program) return base::Fail(program.error());
  return startLine(base::Wide(*program), base::Wide(base::WindowsCommandLine(argv)),
                   CREATE_NEW_CONSOLE);
}

}  // namespace halvorn::winutil
