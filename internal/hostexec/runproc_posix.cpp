#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <span>

#include "base/socket.h"
#include "hostexec/runproc_platform.h"
#include "winutil/winutil.h"

namespace halvorn::hostexec {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 1 << 16;
// Without a descriptor that tells of a group leader's end (kernels before pidfd), its end is
// looked for this often.
constexpr int kExitPollMs = 10;

struct Pipe {
  base::Fd read, write;
};

base::Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::ErrnoError("pipe", errno));
  return Pipe{base::Fd(fds[0]), base::Fd(fds[1])};
}

// What holds a run's process tree and tells of its program's end, waited for by the run's own
// thread beside the program's pipes.
class Tree {
 public:
  virtual ~Tree() = default;
  // Readable once tryWait() may have news; -1 when nothing can be polled for it.
  virtual int readyFd() const = 0;
  // The program's exit code once it has ended (-1 after a death by signal), else null.
  virtual base::Result<std::optional<int>> tryWait() = 0;
  // Ends every process of the tree now.
  virtual void kill() = 0;
  // Ends what is left of the tree and releases it.
  virtual void close() = 0;
};

class JobTree final : public Tree {
 public:
  explicit JobTree(std::unique_ptr<winutil::Job> job) : job_(std::move(job)) {}
  int readyFd() const override { return static_cast<int>(job_->WaitHandle()); }
  base::Result<std::optional<int>> tryWait() override {
    auto code = job_->TryWait();
    if (!code || !*code) return code;
    return std::optional<int>(**code < 0 ? -1 : **code);
  }
  void kill() override { (void)job_->Kill(); }
  void close() override { (void)job_->Close(); }

 private:
  std::unique_ptr<winutil::Job> job_;
};

// A descriptor that turns readable when the process ends; -1 where the kernel has none. Called
// directly: the C library's declaration of it lacks C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Without a job the program leads a process group of its own. The leader stays unreaped
// until the group was killed, so its id cannot be reused by another group meanwhile.
class GroupTree final : public Tree {
 public:
  explicit GroupTree(pid_t pid) : pid_(pid), pidfd_(pidfdOpen(pid)) {}
  ~GroupTree() override { close(); }
  int readyFd() const override { return pidfd_.Get(); }
  base::Result<std::optional<int>> tryWait() override {
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    if (r < 0) return base::Fail(base::ErrnoError("wait", errno));
    if (info.si_pid == 0) return std::optional<int>();
    return std::optional<int>(info.si_code == CLD_EXITED ? info.si_status : -1);
  }
  void kill() override { ::kill(-pid_, SIGKILL); }
  void close() override {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  const pid_t pid_;
  const base::Fd pidfd_;
  bool reaped_ = false;
};

// NUL-terminated pointer arrays for exec, over strings that outlive the call.
std::vector<char*> cArray(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Stdio {
  int in, out, err;  // in == -1: empty
};

base::Result<std::unique_ptr<Tree>> startGroup(const ProcSpec& spec, std::vector<std::string> argv,
                                               std::vector<std::string> env, Stdio io) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (io.in >= 0) {
    posix_spawn_file_actions_adddup2(&fa, io.in, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, io.out, 1);
  posix_spawn_file_actions_adddup2(&fa, io.err, 2);
  if (!spec.folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  auto argp = cArray(argv);
  auto envp = cArray(env);
  pid_t pid = 0;
  int r = ::posix_spawn(&pid, spec.path.c_str(), &fa, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return base::Fail(base::ErrnoError("fork/exec " + spec.path, r));
  return std::unique_ptr<Tree>(new GroupTree(pid));
}

// The environment moves into the job's command and, when no job could be made, on to the
// group's start.
base::Result<std::unique_ptr<Tree>> start(ProcSpec& spec, Holder holder, Stdio io) {
  std::vector<std::string> argv = procArgv(spec);
  if (holder == Holder::Job) {
    winutil::Command cmd{spec.path, argv, std::move(spec.env), spec.folder, io.in, io.out,
                         io.err,    false};
    auto job = winutil::Job::Start(cmd);
    if (job) return std::unique_ptr<Tree>(new JobTree(std::move(*job)));
    if (!job.error().Is(winutil::ErrNoJob)) return base::Fail(job.error());
    spec.env = std::move(*cmd.Env);
  }
  return startGroup(spec, std::move(argv), std::move(spec.env), io);
}

// Reads both output pipes until both close, feeding standard input meanwhile.
class Collector {
 public:
  Collector(base::Fd out, base::Fd err, base::Fd in, std::string_view feed)
      : out_(std::move(out)), err_(std::move(err)), in_(std::move(in)), feed_(feed) {
    if (in_.Valid()) ::fcntl(in_.Get(), F_SETFL, O_NONBLOCK);
  }

  bool open() const { return out_.Valid() || err_.Valid(); }
  // The pipes to poll, in the first three entries.
  void want(std::span<pollfd> fds) const {
    fds[0] = {out_.Get(), POLLIN, 0};
    fds[1] = {err_.Get(), POLLIN, 0};
    fds[2] = {in_.Get(), POLLOUT, 0};
  }
  // Once both outputs have closed the input is closed too.
  void ready(std::span<const pollfd> fds) {
    drain(fds[0].revents, out_, stdout_);
    drain(fds[1].revents, err_, stderr_);
    if (fds[2].revents != 0) feed();
    if (!open()) in_.Reset();
  }

  std::string stdout_, stderr_;

 private:
  void drain(short revents, base::Fd& fd, std::string& into) {
    if (revents == 0) return;
    ssize_t n = ::read(fd.Get(), buf_.get(), kReadChunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      fd.Reset();
      return;
    }
    size_t keep = std::min(static_cast<size_t>(n), kCaptureLimit - into.size());
    into.append(buf_.get(), keep);
  }

  // A child that exits without reading its input must not end the daemon: the write runs with
  // SIGPIPE blocked, fails with EPIPE, and the signal it raised is taken back.
  void feed() {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t n = ::write(in_.Get(), feed_.data(), std::min(feed_.size(), kReadChunk));
    int err = errno;
    if (n < 0 && err == EPIPE) {
      timespec zero{};
      ::sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0 && (err == EINTR || err == EAGAIN)) return;
    if (n < 0) {
      in_.Reset();
      return;
    }
    feed_.remove_prefix(static_cast<size_t>(n));
    if (feed_.empty()) in_.Reset();
  }

  base::Fd out_, err_, in_;
  std::string_view feed_;
  // Not zeroed: a read fills what is used of it.
  std::unique_ptr<char[]> buf_{new char[kReadChunk]};
};

// Milliseconds for poll until `until`, rounded up; -1 for no end.
int pollTimeout(Clock::time_point until) {
  if (until == Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

Clock::time_point after(Duration d) {
  auto now = Clock::now();
  if (d >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

// Collects the output and waits for the program's end on this thread, in one poll over the
// pipes and the tree; past the wait the tree is killed and given kKillGrace to end.
ProcResult supervise(const ProcSpec& spec, Tree& tree, Collector& c) {
  Clock::time_point until = after(runWait(spec));
  std::optional<base::Result<int>> status;
  bool timedOut = false;
  auto learn = [&] {
    auto code = tree.tryWait();
    if (!code) {
      status = base::Fail(code.error());
    } else if (*code) {
      status = **code;
    }
  };
  while (c.open() || !status) {
    std::array<pollfd, 4> fds{};
    c.want(fds);
    const int exitFd = status ? -1 : tree.readyFd();
    fds[3] = {exitFd, POLLIN, 0};
    int timeoutMs = pollTimeout(until);
    if (!status && exitFd < 0 && (timeoutMs < 0 || timeoutMs > kExitPollMs))
      timeoutMs = kExitPollMs;
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) c.ready(fds);
    if (!status && (fds[3].revents != 0 || exitFd < 0)) learn();
    if (c.open() || !status) {
      if (Clock::now() < until) continue;
      if (timedOut) break;
      timedOut = true;
      tree.kill();
      until = after(kKillGrace);
    }
  }
  bool ended = !c.open() && status;
  tree.close();
  return runResult(ended ? status : std::nullopt, timedOut, std::move(c.stdout_),
                   std::move(c.stderr_));
}

}  // namespace

ProcResult runProc(ProcSpec spec, Holder holder) {
  auto pipes = makePipes(spec, makePipe);
  if (!pipes) return startFailure(spec.path, pipes.error());
  auto& [out, err, in] = *pipes;

  Stdio io{in ? in->read.Get() : -1, out.write.Get(), err.write.Get()};
  auto started = start(spec, holder, io);
  if (!started) return startFailure(spec.path, started.error());
  pipes->closeChildEnds();

  Collector c(std::move(out.read), std::move(err.read), in ? std::move(in->write) : base::Fd(),
              spec.stdinBytes ? std::string_view(*spec.stdinBytes) : std::string_view());
  return supervise(spec, **started, c);
}

}  // namespace halvorn::hostexec
