#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/cmdline.h"
#include "base/win32.h"
#include "hostexec/runproc_platform.h"
#include "winutil/winutil.h"

namespace halvorn::hostexec {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 1 << 16;
// How often a stopped copier's blocked call is cancelled again until the copier has seen it.
constexpr auto kCancelRetry = 10ms;

struct Pipe {
  base::Handle read, write;
};

base::Result<Pipe> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return base::Fail(base::LastError("pipe"));
  return Pipe{base::Handle(r), base::Handle(w)};
}

// A C runtime descriptor over a duplicate of `h`, for winutil's Command; -1 when none.
class CrtFd {
 public:
  explicit CrtFd(HANDLE h) {
    HANDLE dup = nullptr;
    if (h == nullptr || !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0,
                                         FALSE, DUPLICATE_SAME_ACCESS)) {
      return;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(dup), _O_BINARY);
    if (fd_ < 0) CloseHandle(dup);
  }
  ~CrtFd() {
    if (fd_ >= 0) _close(fd_);
  }
  CrtFd(const CrtFd&) = delete;
  CrtFd& operator=(const CrtFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A started program: waiting for it, and ending its whole tree.
class Started {
 public:
  virtual ~Started() = default;
  // Blocks until the program ends: its exit code.
  virtual base::Result<int> wait() = 0;
  // Ends every process of the tree now; wait() then returns soon.
  virtual void kill() = 0;
  // Ends what is left of the tree and releases it; safe beside a wait() in progress.
  virtual void close() = 0;
};

class JobStarted final : public Started {
 public:
  explicit JobStarted(std::unique_ptr<winutil::Job> job) : job_(std::move(job)) {}
  base::Result<int> wait() override { return job_->Wait(); }
  void kill() override { (void)job_->Kill(); }
  void close() override { (void)job_->Close(); }

 private:
  std::unique_ptr<winutil::Job> job_;
};

// Without a job the program gets a process group of its own; only its own process can be
// ended then.
class GroupStarted final : public Started {
 public:
  explicit GroupStarted(base::Handle process) : process_(std::move(process)) {}
  base::Result<int> wait() override {
    if (WaitForSingleObject(process_.Get(), INFINITE) != WAIT_OBJECT_0) {
      return base::Fail(base::LastError("wait"));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.Get(), &code)) return base::Fail(base::LastError("wait"));
    return static_cast<int>(code);
  }
  void kill() override { TerminateProcess(process_.Get(), 1); }
  void close() override { TerminateProcess(process_.Get(), 1); }

 private:
  base::Handle process_;
};

struct Stdio {
  HANDLE in, out, err;  // in == nullptr: empty
};

base::Result<std::unique_ptr<Started>> startGroup(const ProcSpec& spec,
                                                  const std::vector<std::string>& argv, Stdio io) {
  base::ProcessStart start;
  start.Path = spec.path;
  start.CommandLine = base::WindowsCommandLine(argv);
  start.Env = spec.env;
  start.Dir = spec.folder;
  start.Stdin = io.in;
  start.Stdout = io.out;
  start.Stderr = io.err;
  start.Flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
  auto p = base::StartProcess(start);
  if (!p) return base::Fail(p.error());
  return std::unique_ptr<Started>(new GroupStarted(std::move(p->Process)));
}

base::Result<std::unique_ptr<Started>> start(const ProcSpec& spec, Holder holder, Stdio io) {
  std::vector<std::string> argv = procArgv(spec);
  if (holder == Holder::Job) {
    CrtFd in(io.in), out(io.out), err(io.err);
    winutil::Command cmd{spec.path, argv,      spec.env,  spec.folder,
                         in.get(),  out.get(), err.get(), false};
    auto job = winutil::Job::Start(cmd);
    if (job) return std::unique_ptr<Started>(new JobStarted(std::move(*job)));
    if (!job.error().Is(winutil::ErrNoJob)) return base::Fail(job.error());
  }
  return startGroup(spec, argv, io);
}

// Waits for `proc` within the run's wait on a worker thread that first runs `collect` (reading
// the output until its pipes close). Past the wait the tree is killed and given kKillGrace to
// end; `release(ended)` then unblocks what `collect` may still wait on, before the tree is
// closed. The result takes `out` and `err`, which `collect` filled.
ProcResult superviseProc(const ProcSpec& spec, Started& proc, const std::function<void()>& collect,
                         const std::function<void(bool ended)>& release, std::string& out,
                         std::string& err) {
  std::mutex mu;  // guards status
  std::condition_variable cv;
  std::optional<base::Result<int>> status;
  std::thread worker([&] {
    collect();
    auto st = proc.wait();
    std::lock_guard lock(mu);
    status = std::move(st);
    cv.notify_all();
  });

  bool timedOut = false, ended = true;
  {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, runWait(spec), [&] { return status.has_value(); })) {
      timedOut = true;
      lock.unlock();
      proc.kill();
      lock.lock();
      ended = cv.wait_for(lock, kKillGrace, [&] { return status.has_value(); });
    }
  }
  release(ended);
  proc.close();
  worker.join();
  return runResult(ended ? status : std::nullopt, timedOut, std::move(out), std::move(err));
}

// A thread that moves bytes through one blocking handle. finished() waits for it; stop()
// cancels a call still blocked (a pipe a leftover grandchild keeps open) and joins it.
class Copier {
 public:
  template <typename F>
  explicit Copier(F body)
      : done_(finished_.get_future().share()), thread_([this, body = std::move(body)]() mutable {
          id_.store(GetCurrentThreadId());
          body(stopping_);
          finished_.set_value();
        }) {}
  ~Copier() { stop(); }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  void finished() const { done_.wait(); }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    while (done_.wait_for(kCancelRetry) != std::future_status::ready) {
      if (DWORD id = id_.load(); id != 0) {
        base::Handle t(OpenThread(THREAD_TERMINATE, FALSE, id));
        if (t.Valid()) CancelSynchronousIo(t.Get());
      }
    }
    thread_.join();
  }

 private:
  std::atomic<DWORD> id_{0};
  std::atomic<bool> stopping_{false};
  std::promise<void> finished_;
  std::shared_future<void> done_;
  std::thread thread_;
};

// Reads `from` until it closes, keeping at most kCaptureLimit bytes.
void drain(HANDLE from, std::string& into, const std::atomic<bool>& stopping) {
  std::string buf(kReadChunk, '\0');
  while (!stopping.load()) {
    DWORD n = 0;
    if (!ReadFile(from, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) || n == 0) return;
    size_t keep = std::min(static_cast<size_t>(n), kCaptureLimit - into.size());
    into.append(buf.data(), keep);
  }
}

// Writes `bytes` and closes the pipe; a child that stops reading ends the feed.
void feed(base::Handle to, std::string_view bytes, const std::atomic<bool>& stopping) {
  while (!bytes.empty() && !stopping.load()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kReadChunk));
    if (!WriteFile(to.Get(), bytes.data(), want, &n, nullptr)) return;
    bytes.remove_prefix(n);
  }
}

}  // namespace

ProcResult runProc(ProcSpec spec, Holder holder) {
  auto pipes = makePipes(spec, makePipe);
  if (!pipes) return startFailure(spec.path, pipes.error());
  auto& [out, err, in] = *pipes;

  Stdio io{in ? in->read.Get() : nullptr, out.write.Get(), err.write.Get()};
  auto started = start(spec, holder, io);
  if (!started) return startFailure(spec.path, started.error());
  pipes->closeChildEnds();

  std::string stdoutText, stderrText;
  HANDLE outRead = out.read.Get(), errRead = err.read.Get();
  Copier outCopy([&](const std::atomic<bool>& s) { drain(outRead, stdoutText, s); });
  Copier errCopy([&](const std::atomic<bool>& s) { drain(errRead, stderrText, s); });
  std::optional<Copier> inCopy;
  if (in) {
    std::string_view bytes = *spec.stdinBytes;
    inCopy.emplace([to = std::move(in->write), bytes](const std::atomic<bool>& s) mutable {
      feed(std::move(to), bytes, s);
    });
  }

  return superviseProc(
      spec, **started,
      [&] {
        outCopy.finished();
        errCopy.finished();
      },
      [&](bool ended) {
        if (!ended) {
          outCopy.stop();
          errCopy.stop();
        }
        if (inCopy) inCopy->stop();
      },
      stdoutText, stderrText);
}

}  // namespace halvorn::hostexec
