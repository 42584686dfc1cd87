#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/cmdline.h"
#include "base/quote.h"
#include "base/win32.h"

namespace halvorn::base {
namespace {

// An inheritable copy of a standard stream, or of a NUL device opened for it.
Result<Handle> inheritable(void* h) {
  if (h == nullptr) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return Fail(LastError("open NUL"));
    return Handle(nul);
  }
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Fail(LastError("duplicate handle"));
  }
  return Handle(dup);
}

// The list of handles the child may inherit, so nothing else of ours leaks into it.
class HandleList {
 public:
  Status Init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return Fail(LastError("attribute list"));
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return Fail(LastError("attribute list"));
    }
    return {};
  }
  ~HandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

Result<StartedProcess> StartProcess(const ProcessStart& start) {
  const std::string& shown = start.Path.empty() ? start.CommandLine : start.Path;
  auto failure = [&](const Error& e) { return Fail(e.Wrap("fork/exec " + shown)); };

  Handle streams[3];
  void* given[3] = {start.Stdin, start.Stdout, start.Stderr};
  std::vector<HANDLE> inherit;
  for (int i = 0; i < 3; ++i) {
    auto h = inheritable(given[i]);
    if (!h) return failure(h.error());
    streams[i] = std::move(*h);
    inherit.push_back(streams[i].Get());
  }
  HandleList list;
  if (auto st = list.Init(inherit); !st) return failure(st.error());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (start.Hidden ? STARTF_USESHOWWINDOW : 0);
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = streams[0].Get();
  si.StartupInfo.hStdOutput = streams[1].Get();
  si.StartupInfo.hStdError = streams[2].Get();
  si.lpAttributeList = list.Get();

  auto app = WideNoNul(start.Path);
  auto line = WideNoNul(start.CommandLine);
  auto dir = WideNoNul(start.Dir);
  if (!app) return failure(app.error());
  if (!line) return failure(line.error());
  if (!dir) return failure(dir.error());
  std::u16string block;
  if (start.Env) block = WindowsEnvBlock(*start.Env);

  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets its own buffer.
  std::vector<wchar_t> lineBuf(line->begin(), line->end());
  lineBuf.push_back(L'\0');
  if (!CreateProcessW(app->empty() ? nullptr : app->c_str(), lineBuf.data(), nullptr, nullptr, TRUE,
                      start.Flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      start.Env ? const_cast<char16_t*>(block.data()) : nullptr,
                      dir->empty() ? nullptr : dir->c_str(), &si.StartupInfo, &pi)) {
    return failure(LastError(""));
  }
  StartedProcess out;
  out.Process.Reset(pi.hProcess);
  out.Thread.Reset(pi.hThread);
  out.Pid = pi.dwProcessId;
  return out;
}

Result<std::string> FindProgram(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) return name;
  std::wstring wname = Wide(name);
  DWORD need = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(need, L'\0');
  if (need > 0) path.resize(GetEnvironmentVariableW(L"PATH", path.data(), need));
  std::wstring found(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    DWORD n = SearchPathW(path.empty() ? nullptr : path.c_str(), wname.c_str(), L".exe",
                          static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) break;
    if (n < found.size()) {
      found.resize(n);
      return Narrow(found);
    }
    found.resize(n);
  }
  return Failf("exec: {}: executable file not found in %PATH%", Quote(name));
}

}  // namespace halvorn::base
