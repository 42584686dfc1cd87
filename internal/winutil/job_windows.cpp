#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/cmdline.h"
#include "base/win32.h"
#include "winutil/job_platform.h"
#include "winutil/jobobject.h"
#include "winutil/winutil.h"

namespace halvorn::winutil {

// A program whose job could not be made or filled runs without one: then only its own process
// is killed and listed.
struct Job::Native {
  base::Handle job;
  base::Handle process;
};

Job::Job(std::unique_ptr<Native> native, int64_t pid) : native_(std::move(native)), pid_(pid) {}

namespace {

// How often a wait with a context looks at its cancellation.
constexpr int kContextPollMs = 50;

// Puts a started process, known by its id, into the job.
base::Status assign(HANDLE job, DWORD pid) {
  base::Handle process(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
  if (!process.Valid()) return base::Fail(base::LastError("job: open process"));
  if (!AssignProcessToJobObject(job, process.Get())) {
    return base::Fail(base::LastError("job: assign"));
  }
  return {};
}

void* streamHandle(int fd) {
  if (fd < 0) return nullptr;
  intptr_t h = _get_osfhandle(fd);
  return h == -1 ? nullptr : reinterpret_cast<void*>(h);
}

base::Error noJob(const base::Error& cause) { return ErrNoJob.WrapAs(cause.Message()); }

}  // namespace

const base::Error ErrNoJob = base::Error::Sentinel("job: can't be made");

base::Result<std::unique_ptr<Job>> Job::Start(const Command& cmd) {
  if (cmd.Argv.empty()) return base::Failf("job: no command");
  base::ProcessStart start;
  start.Path = cmd.Path;
  start.CommandLine = base::WindowsCommandLine(cmd.Argv);
  start.Env = cmd.Env;
  start.Dir = cmd.Dir;
  start.Stdin = streamHandle(cmd.Stdin);
  start.Stdout = streamHandle(cmd.Stdout);
  start.Stderr = streamHandle(cmd.Stderr);
  auto job = NewKillOnCloseJob();
  if (!job) return base::Fail(noJob(job.error()));
  // Suspended until it is in the job, so nothing it starts can run outside it.
  start.Flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
  auto started = base::StartProcess(start);
  if (!started) return base::Fail(started.error());
  if (auto st = assign(job->Get(), started->Pid); !st) {
    // Not one instruction of the program has run: as if it had never been started.
    TerminateProcess(started->Process.Get(), kKilledExitCode);
    return base::Fail(noJob(st.error()));
  }

  auto native = std::make_unique<Native>();
  native->job = std::move(*job);
  native->process = std::move(started->Process);
  if (ResumeThread(started->Thread.Get()) == static_cast<DWORD>(-1)) {
    auto err = base::LastError("job: resume");
    TerminateProcess(native->process.Get(), kKilledExitCode);
    return base::Fail(err);
  }
  return std::unique_ptr<Job>(new Job(std::move(native), started->Pid));
}

Job::~Job() { (void)Close(); }

base::Status Job::Kill() {
  std::lock_guard lock(closeMu_);
  if (closed_) return base::Failf("job: closed");
  if (native_->job.Valid() && TerminateJobObject(native_->job.Get(), kKilledExitCode)) return {};
  if (!TerminateProcess(native_->process.Get(), kKilledExitCode)) {
    // An ended process cannot be terminated again; that is what was asked for.
    if (WaitForSingleObject(native_->process.Get(), 0) == WAIT_OBJECT_0) return {};
    return base::Fail(base::LastError("job: terminate"));
  }
  return {};
}

int contextSliceMs(const base::Context&) { return kContextPollMs; }

base::Result<std::optional<int>> Job::exitWithin(int ms) {
  DWORD r = WaitForSingleObject(native_->process.Get(), ms < 0 ? INFINITE : static_cast<DWORD>(ms));
  if (r == WAIT_FAILED) return base::Fail(base::LastError("job: wait"));
  if (r != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(native_->process.Get(), &code)) code = 0;
  return static_cast<int>(static_cast<int32_t>(code));
}

intptr_t Job::WaitHandle() const { return reinterpret_cast<intptr_t>(native_->process.Get()); }

std::vector<int64_t> Job::Pids() const {
  std::lock_guard lock(closeMu_);
  if (closed_) return {};
  const bool ended = WaitForSingleObject(native_->process.Get(), 0) != WAIT_TIMEOUT;
  if (native_->job.Valid()) {
    if (auto pids = JobObjectPids(native_->job.Get())) {
      // Some systems keep an ended process on the job's list while a handle to it is open.
      if (ended) std::erase(*pids, pid_);
      return *pids;
    }
  }
  if (!ended) return {pid_};
  return {};
}

base::Status Job::Close() {
  std::lock_guard lock(closeMu_);
  if (closed_) return {};
  closed_ = true;
  // Closing the last handle of the job kills what it holds.
  if (native_->job.Valid()) {
    native_->job.Reset();
  } else {
    TerminateProcess(native_->process.Get(), kKilledExitCode);
  }
  return {};
}

}  // namespace halvorn::winutil
