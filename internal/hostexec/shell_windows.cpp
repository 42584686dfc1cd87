#include <windows.h>

#include "base/env.h"
#include "base/win32.h"
#include "hostexec/rules.h"
#include "hostexec/shell_platform.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn::hostexec {
namespace {

constexpr const wchar_t* kGitKey = L"SOFTWARE\\GitForWindows";
constexpr const wchar_t* kSystemEnvKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const wchar_t* kUserEnvKey = L"Environment";

bool isFile(const std::string& p) {
  DWORD attrs = GetFileAttributesW(base::Wide(p).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A string value of the registry in the 64-bit view, unexpanded; none when it cannot be read.
std::optional<std::wstring> registryString(HKEY root, const wchar_t* key, const wchar_t* name) {
  constexpr DWORD flags =
      RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY;
  DWORD size = 0;
  if (RegGetValueW(root, key, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key, name, flags, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.data(), value.size()));
  return value;
}

// %VAR% references expanded from this process's environment; the raw text when that fails.
std::wstring expand(const std::wstring& raw) {
  DWORD need = ExpandEnvironmentStringsW(raw.c_str(), nullptr, 0);
  if (need == 0) return raw;
  std::wstring out(need, L'\0');
  DWORD got = ExpandEnvironmentStringsW(raw.c_str(), out.data(), need);
  if (got == 0 || got > need) return raw;
  out.resize(got - 1);
  return out;
}

}  // namespace

void addPlatformFacts(DiscoveryFacts& f, const EnvList& env) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (auto v = registryString(root, kGitKey, L"InstallPath"); v && !v->empty()) {
      f.registryRoots.push_back(base::Narrow(*v));
    }
  }
  f.fixedRoots = {EnvGet(env, "ProgramFiles") + "\\Git",
                  EnvGet(env, "LOCALAPPDATA") + "\\Programs\\Git",
                  paths::Home() + "\\scoop\\apps\\git\\current"};
  f.pathext = EnvGet(env, "PATHEXT");
  f.isFile = isFile;
  f.isCandidate = isFile;
}

// The system's environment functions are safe beside each other, so no lock is needed here.
EnvList ProcessEnv() { return base::Environ(); }

base::Result<std::string> LookPath(std::string_view name, const EnvList& env) {
  return lookPathIn(name, EnvGet(env, "PATH"), EnvGet(env, "PATHEXT"), SearchFacts{true, isFile});
}

// Through ".tmp": a bash starting meanwhile sources the old file or the new one, never half.
base::Status WriteBashEnv() {
  std::string target = BashEnvFile();
  std::string tmp = target + ".tmp";
  std::wstring wtmp = base::Wide(tmp);
  base::Status st;
  {
    base::Handle h(CreateFileW(wtmp.c_str(), GENERIC_WRITE, base::kShareAll, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return base::Fail(base::LastError("open " + tmp));
    std::string text = bashEnvText(true);
    DWORD n = 0;
    if (!WriteFile(h.Get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr) ||
        n != text.size()) {
      st = base::Fail(base::LastError("write " + tmp));
    }
  }
  if (st && !MoveFileExW(wtmp.c_str(), base::Wide(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    st = base::Fail(base::LastError("rename " + tmp));
  }
  if (!st) DeleteFileW(wtmp.c_str());
  return st;
}

void RefreshPath() {
  std::vector<std::string> values;
  if (auto v = registryString(HKEY_LOCAL_MACHINE, kSystemEnvKey, L"Path")) {
    values.push_back(base::Narrow(expand(*v)));
  }
  if (auto v = registryString(HKEY_CURRENT_USER, kUserEnvKey, L"Path")) {
    values.push_back(base::Narrow(expand(*v)));
  }
  auto merged = mergeWindowsPath(base::Getenv("PATH"), values);
  if (!merged) return;
  base::Setenv("PATH", merged->path);
  logx::Printf("env: {} new PATH folder(s) from the registry", merged->added);
}

}  // namespace halvorn::hostexec
