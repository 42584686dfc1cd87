#include <windows.h>

#include <cstdlib>

#include "base/env.h"
#include "base/win32.h"

// The Win32 block is what started programs inherit; the C runtime keeps its own copy, which
// changes here too so both agree.

namespace halvorn::base {

std::optional<std::string> LookupEnv(std::string_view name) {
  std::wstring wname = Wide(name);
  std::wstring value(256, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);
  }
}

std::string Getenv(std::string_view name) { return LookupEnv(name).value_or(""); }

void Setenv(std::string_view name, std::string_view value) {
  std::wstring wname = Wide(name);
  std::wstring wvalue = Wide(value);
  SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
  _wputenv_s(wname.c_str(), wvalue.c_str());
}

void Unsetenv(std::string_view name) {
  std::wstring wname = Wide(name);
  SetEnvironmentVariableW(wname.c_str(), nullptr);
  _wputenv_s(wname.c_str(), L"");
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* e = block; *e != L'\0';) {
    std::wstring_view entry(e);
    env.push_back(Narrow(entry));
    e += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return env;
}

int64_t OwnPID() { return GetCurrentProcessId(); }

}  // namespace halvorn::base
