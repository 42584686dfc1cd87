#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/cmdline.h"
#include "base/env.h"
#include "base/win32.h"
#include "pty/pty.h"
#include "pty/wincommand.h"

// A program on a pseudo console, inside a kill-on-close job object. It starts suspended and is
// put in the job before it runs, so nothing it starts escapes the job.

namespace halvorn::pty {
namespace {

// The pseudo-console attribute of a process-thread attribute list.
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x20016;
// A job's process list: room for this many ids at first, then for what it reports plus some.
constexpr DWORD kFirstListRoom = 256;
constexpr DWORD kListSlack = 16;
constexpr DWORD kMaxListRoom = 65535;
constexpr UINT kKilledExitCode = 1;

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

HANDLE newJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

base::Result<std::vector<int64_t>> jobPids(HANDLE job) {
  DWORD room = kFirstListRoom;
  while (true) {
    std::vector<char> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(buf.size()), nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
      return base::Fail(base::LastError("job: list"));
    }
    if (list->NumberOfAssignedProcesses > room && room <= kMaxListRoom) {
      room = list->NumberOfAssignedProcesses + kListSlack;
      continue;
    }
    std::vector<int64_t> pids;
    DWORD n = std::min<DWORD>(list->NumberOfProcessIdsInList, room);
    for (DWORD i = 0; i < n; ++i) pids.push_back(static_cast<int64_t>(list->ProcessIdList[i]));
    return pids;
  }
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
  base::Handle inRead, inWrite, outRead, outWrite;
  HPCON console = nullptr;
  ~Pieces() {
    if (console != nullptr) ClosePseudoConsole(console);
  }
};

class windowsProcess final : public Process {
 public:
  windowsProcess(Pieces& p, base::Handle process, HANDLE job, DWORD pid)
      : console_(std::exchange(p.console, nullptr)),
        inWrite_(std::move(p.inWrite)),
        outRead_(std::move(p.outRead)),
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

  ~windowsProcess() override {
    (void)Close();
    if (closer_.joinable()) closer_.join();
    // The program may outlive this object only outside a job; its handle still ends the wait.
    waiter_.join();
  }

  base::Result<size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return 0;
    std::lock_guard lock(readMu_);
    if (outClosed_) return 0;
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
    // A broken pipe means the console is gone; after any failure what was read still counts,
    // and nothing read is the end of the stream.
    ReadFile(outRead_.Get(), buf.data(), want, &n, nullptr);
    return n;
  }

  base::Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(writeMu_);
    if (inClosed_) return base::Fail(ErrFileClosed);
    size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
      if (!WriteFile(inWrite_.Get(), data.data() + done, want, &n, nullptr)) {
        return base::Fail(base::LastError("write"));
      }
      done += n;
    }
    return done;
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
    if (job_.Valid() && TerminateJobObject(job_.Get(), kKilledExitCode)) return {};
    if (!process_.Valid()) return {};
    if (!TerminateProcess(process_.Get(), kKilledExitCode)) {
      return base::Fail(base::LastError("kill"));
    }
    return {};
  }

  std::vector<int64_t> Pids() override {
    std::lock_guard lock(procMu_);
    if (job_.Valid()) {
      if (auto pids = jobPids(job_.Get())) return *pids;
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
  base::Handle process_;  // guarded by procMu_
  base::Handle job_;      // guarded by procMu_
  const DWORD pid_;
  base::SysTime started_{};
  std::mutex readMu_, writeMu_, procMu_, closeMu_;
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
  if (!CreatePipe(&a, &b, nullptr, 0)) return base::Fail(base::LastError("pty: output pipe"));
  p.outRead.Reset(a);
  p.outWrite.Reset(b);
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
  HANDLE job = newJob();
  if (job != nullptr && !AssignProcessToJobObject(job, process.Get())) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(thread.Get());
  thread.Reset();
  // The console holds its own ends; ours go, so the output breaks when the console goes.
  p.inRead.Reset();
  p.outWrite.Reset();
  return std::unique_ptr<Process>(new windowsProcess(p, std::move(process), job, pi.dwProcessId));
}

}  // namespace halvorn::pty
