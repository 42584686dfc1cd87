#include <windows.h>
// The system headers below use the types windows.h declares.
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "base/cmdline.h"
#include "base/env.h"
#include "base/win32.h"
#include "pty/pty.h"
#include "pty/wincommand.h"
#include "winutil/jobobject.h"

// A program on a pseudo console, inside a kill-on-close job object. It starts suspended and is
// put in the job before it runs, so nothing it starts escapes the job.

namespace halvorn::pty {
namespace {

// The pseudo-console attribute of a process-thread attribute list.
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x20016;
// The output pipe's buffer: a screenful of output with its escapes, as the pipe default is small.
constexpr DWORD kOutputPipeBuffer = 65536;
// One read or write hands the system at most this much.
constexpr size_t kMaxTransfer = size_t{1} << 30;

bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(base::Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

COORD sizeOf(int64_t cols, int64_t rows) {
  auto clamp = [](int64_t v, int64_t dflt) {
    return static_cast<SHORT>(v <= 0 ? dflt : std::min(v, kMaxSize));
  };
  return COORD{clamp(cols, 80), clamp(rows, 24)};
}

base::SysTime fromFileTime(const FILETIME& ft) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr int64_t kEpochDiff = 116444736000000000LL;
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return base::SysTime(std::chrono::duration_cast<base::SysTime::duration>(
      std::chrono::nanoseconds((ticks - kEpochDiff) * 100)));
}

// The handles made while starting, closed on every path that does not hand them on.
struct Pieces {
  base::Handle inRead, inWrite, outRead, outWrite, readEvent;
  HPCON console = nullptr;
  ~Pieces() {
    if (console != nullptr) ClosePseudoConsole(console);
  }
};

// An access list that lets only this process's user in.
base::Result<std::wstring> ownerOnlySddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return base::Fail(base::LastError("pty: process token"));
  }
  base::Handle tokenHandle(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
    return base::Fail(base::LastError("pty: token user"));
  }
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    return base::Fail(base::LastError("pty: user SID"));
  }
  std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return sddl;
}

// The output pipe is a named one because only a named pipe can be read overlapped, which a read
// with an idle deadline needs. One instance, local clients only, and only this user may open it;
// the name is unguessable so no other program can take it first.
base::Status outputPipe(Pieces& p) {
  static std::atomic<uint64_t> serial{0};
  uint64_t nonce = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&nonce), sizeof nonce,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return base::Fail(base::Error("pty: random pipe name"));
  }
  std::wstring name = L"\\\\.\\pipe\\tandrel-halvorn-pty-" +
                      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++) +
                      L"-" + std::to_wstring(nonce);
  auto sddl = ownerOnlySddl();
  if (!sddl) return base::Fail(sddl.error());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return base::Fail(base::LastError("pty: pipe access list"));
  }
  std::unique_ptr<void, decltype(&LocalFree)> sdOwned(sd, &LocalFree);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE server = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kOutputPipeBuffer, 0, &sa);
  if (server == INVALID_HANDLE_VALUE) return base::Fail(base::LastError("pty: output pipe"));
  p.outRead.Reset(server);
  HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) return base::Fail(base::LastError("pty: output pipe"));
  p.outWrite.Reset(client);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return base::Fail(base::LastError("pty: read event"));
  p.readEvent.Reset(event);
  return {};
}

// Sets the pipe end's wait mode: without waiting, a write takes what fits and returns.
bool setWaitMode(HANDLE pipe, bool wait) {
  DWORD mode = PIPE_READMODE_BYTE | (wait ? PIPE_WAIT : PIPE_NOWAIT);
  return SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
}

class WindowsProcess final : public Process {
 public:
  WindowsProcess(Pieces& p, base::Handle process, HANDLE job, DWORD pid)
      : console_(std::exchange(p.console, nullptr)),
        inWrite_(std::move(p.inWrite)),
        outRead_(std::move(p.outRead)),
        readEvent_(std::move(p.readEvent)),
        process_(std::move(process)),
        job_(job),
        pid_(pid) {
    FILETIME created, exited, kernel, user;
    started_ = GetProcessTimes(process_.Get(), &created, &exited, &kernel, &user)
                   ? fromFileTime(created)
                   : std::chrono::system_clock::now();
    waiter_ = std::thread([this] {
      WaitForSingleObject(process_.Get(), INFINITE);
      DWORD code = 0;
      if (!GetExitCodeProcess(process_.Get(), &code)) code = 0;
      exitCode_ = static_cast<int32_t>(code);
      {
        std::lock_guard lock(procMu_);
        process_.Reset();
      }
      done_.Close();
    });
  }

  ~WindowsProcess() override {
    (void)Close();
    if (closer_.joinable()) closer_.join();
    // The program may outlive this object only outside a job; its handle still ends the wait.
    waiter_.join();
  }

  base::Result<size_t> Read(std::span<char> buf) override {
    return Read(buf, std::chrono::milliseconds(-1), nullptr, nullptr);
  }

  base::Result<size_t> Read(std::span<char> buf, std::chrono::milliseconds after,
                            const std::function<void()>& idle, Watch* /*watch*/) override {
    if (buf.empty()) return 0;
    std::lock_guard lock(readMu_);
    if (outClosed_) return 0;
    OVERLAPPED ov{};
    ov.hEvent = readEvent_.Get();
    DWORD want = static_cast<DWORD>(std::min(buf.size(), kMaxTransfer));
    // A broken pipe means the console is gone, a cancelled read that Close was called; after
    // any failure what was read still counts, and nothing read is the end of the stream.
    if (!ReadFile(outRead_.Get(), buf.data(), want, nullptr, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return 0;
      if (idle && after.count() >= 0 &&
          WaitForSingleObject(ov.hEvent, static_cast<DWORD>(after.count())) == WAIT_TIMEOUT) {
        idle();
      }
    }
    DWORD n = 0;
    GetOverlappedResult(outRead_.Get(), &ov, &n, TRUE);
    return n;
  }

  base::Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(writeMu_);
    if (inClosed_) return base::Fail(ErrFileClosed);
    size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
      if (!WriteFile(inWrite_.Get(), data.data() + done, want, &n, nullptr)) {
        return base::Fail(base::LastError("write"));
      }
      done += n;
    }
    return done;
  }

  base::Result<size_t> TryWrite(std::string_view data) override {
    std::lock_guard lock(writeMu_);
    if (inClosed_) return base::Fail(ErrFileClosed);
    if (data.empty()) return size_t{0};
    // Only this call, under the write lock, puts the pipe end in the mode that does not wait.
    // A pipe end that refuses the mode takes nothing now; the waiting Write delivers it.
    if (!setWaitMode(inWrite_.Get(), false)) return size_t{0};
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(data.size(), kMaxTransfer));
    BOOL ok = WriteFile(inWrite_.Get(), data.data(), want, &n, nullptr);
    DWORD err = ok ? 0 : GetLastError();
    if (!setWaitMode(inWrite_.Get(), true)) return base::Fail(base::LastError("write"));
    if (!ok) return base::Fail(base::WinError("write", err));
    return static_cast<size_t>(n);
  }

  base::Status Resize(int64_t cols, int64_t rows) override {
    if (closed_.Closed()) return base::Fail(ErrFileClosed);
    HRESULT hr = ResizePseudoConsole(console_, sizeOf(cols, rows));
    if (FAILED(hr)) return base::Fail(base::WinError("resize", static_cast<unsigned long>(hr)));
    return {};
  }

  int64_t Wait() override {
    done_.Wait();
    return exitCode_;
  }
  base::Signal Done() override { return done_; }

  base::Status Kill() override {
    std::lock_guard lock(procMu_);
    if (job_.Valid() && TerminateJobObject(job_.Get(), winutil::kKilledExitCode)) return {};
    if (!process_.Valid()) return {};
    if (!TerminateProcess(process_.Get(), winutil::kKilledExitCode)) {
      return base::Fail(base::LastError("kill"));
    }
    return {};
  }

  std::vector<int64_t> Pids() override {
    std::lock_guard lock(procMu_);
    if (job_.Valid()) {
      if (auto pids = winutil::JobObjectPids(job_.Get())) return *pids;
    }
    if (process_.Valid()) return {pid_};
    return {};
  }

  int64_t Pid() const override { return pid_; }
  base::SysTime StartedAt() const override { return started_; }

  base::Status Close() override {
    std::lock_guard lock(closeMu_);
    if (closed_.Closed()) return {};
    closed_.Close();
    // The steps one after another, each under its own lock, never two at once.
    closer_ = std::thread([this] {
      ClosePseudoConsole(console_);
      {
        std::lock_guard w(writeMu_);
        inClosed_ = true;
        inWrite_.Reset();
      }
      CancelIoEx(outRead_.Get(), nullptr);  // wakes a read that waits for output
      {
        std::lock_guard r(readMu_);
        outClosed_ = true;
        outRead_.Reset();
      }
      {
        std::lock_guard p(procMu_);
        job_.Reset();  // kill on close: whatever is left in the job ends
      }
    });
    return {};
  }

 private:
  HPCON console_;
  base::Handle inWrite_;
  base::Handle outRead_;
  base::Handle readEvent_;  // guarded by readMu_
  base::Handle process_;    // guarded by procMu_
  base::Handle job_;        // guarded by procMu_
  const DWORD pid_;
  base::SysTime started_{};
  std::mutex readMu_;       // guards outRead_ (but for the closer's cancel), readEvent_, outClosed_
  std::mutex writeMu_;      // guards inWrite_ and inClosed_
  std::mutex procMu_;       // guards process_ and job_
  std::mutex closeMu_;      // one Close at a time: the one that starts closer_
  bool outClosed_ = false;  // guarded by readMu_
  bool inClosed_ = false;   // guarded by writeMu_
  base::Signal done_;
  base::Signal closed_;
  std::atomic<int64_t> exitCode_{0};
  std::thread waiter_;
  std::thread closer_;
};

std::string systemRoot() { return base::Getenv("SystemRoot"); }

}  // namespace

base::Result<std::string> LookPath(const std::string& name, const std::vector<std::string>& env,
                                   const std::string& dir) {
  return WindowsLookPath(name, env, dir, isFile);
}

base::Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& argv,
                                             const std::string& cmdline,
                                             const std::optional<std::vector<std::string>>& env,
                                             const std::string& dir, int64_t cols, int64_t rows) {
  WindowsCommand command;
  if (!cmdline.empty()) {
    // The system finds the program from the command line itself.
    command.commandLine = cmdline;
  } else {
    std::vector<std::string> lookupEnv = env ? *env : base::Environ();
    auto built = WindowsCommandFor(argv, lookupEnv, dir, systemRoot(), isFile);
    if (!built) return base::Fail(built.error());
    command = *built;
  }

  Pieces p;
  HANDLE a = nullptr, b = nullptr;
  if (!CreatePipe(&a, &b, nullptr, 0)) return base::Fail(base::LastError("pty: input pipe"));
  p.inRead.Reset(a);
  p.inWrite.Reset(b);
  if (auto st = outputPipe(p); !st) return base::Fail(st.error());
  HRESULT hr =
      CreatePseudoConsole(sizeOf(cols, rows), p.inRead.Get(), p.outWrite.Get(), 0, &p.console);
  if (FAILED(hr)) {
    p.console = nullptr;
    return base::Fail(base::WinError("pty: CreatePseudoConsole", static_cast<unsigned long>(hr)));
  }

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return base::Fail(base::LastError(""));
  }
  struct AttrFree {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrFree() { DeleteProcThreadAttributeList(list); }
  } attrFree{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, kPseudoConsoleAttribute, p.console, sizeof p.console,
                                 nullptr, nullptr)) {
    return base::Fail(base::LastError("pty: attribute"));
  }

  // The pseudo console's are the program's only streams: nothing of this process is handed down.
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.lpAttributeList = attrs;

  auto program = base::WideNoNul(command.program);
  auto line = base::WideNoNul(command.commandLine);
  auto folder = base::WideNoNul(dir);
  if (!program) return base::Fail(program.error());
  if (!line) return base::Fail(line.error());
  if (!folder) return base::Fail(folder.error());
  std::u16string block;
  if (env) block = base::WindowsEnvBlock(*env);
  std::vector<wchar_t> lineBuf(line->begin(), line->end());
  lineBuf.push_back(L'\0');

  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program->empty() ? nullptr : program->c_str(), lineBuf.data(), nullptr,
                      nullptr, FALSE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                      env ? const_cast<char16_t*>(block.data()) : nullptr,
                      folder->empty() ? nullptr : folder->c_str(), &si.StartupInfo, &pi)) {
    return base::Fail(base::LastError("pty: CreateProcess " + command.commandLine));
  }
  base::Handle process(pi.hProcess);
  base::Handle thread(pi.hThread);

  // Without a job the program still runs; Kill and Pids then reach only its own process.
  auto made = winutil::NewKillOnCloseJob();
  HANDLE job = made ? made->Release() : nullptr;
  if (job != nullptr && !AssignProcessToJobObject(job, process.Get())) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(thread.Get());
  thread.Reset();
  // The console holds its own ends; ours go, so the output breaks when the console goes.
  p.inRead.Reset();
  p.outWrite.Reset();
  return std::unique_ptr<Process>(new WindowsProcess(p, std::move(process), job, pi.dwProcessId));
}

}  // namespace halvorn::pty
