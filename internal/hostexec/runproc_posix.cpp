#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include "base/socket.h"
#include "hostexec/runproc_platform.h"

namespace halvorn::hostexec {
namespace {

constexpr std::size_t kReadChunk = 1 << 16;

struct Pipe {
  base::Fd read, write;
};

base::Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::ErrnoError("pipe", errno));
  return Pipe{base::Fd(fds[0]), base::Fd(fds[1])};
}

// Without a job the program leads a process group of its own. The leader stays unreaped
// until the group was killed, so its id cannot be reused by another group meanwhile.
class GroupStarted final : public Started {
 public:
  explicit GroupStarted(pid_t pid) : pid_(pid) {}
  ~GroupStarted() override { close(); }
  base::Result<int> wait() override {
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    while (r < 0 && errno == EINTR);
    if (r < 0) return base::Fail(base::ErrnoError("wait", errno));
    return info.si_code == CLD_EXITED ? info.si_status : -1;
  }
  void kill() override { ::kill(-pid_, SIGKILL); }
  void close() override {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  const pid_t pid_;
  std::mutex mu_;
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

base::Result<std::unique_ptr<Started>> startGroup(const ProcSpec& spec,
                                                  std::vector<std::string> argv,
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
  return std::unique_ptr<Started>(new GroupStarted(pid));
}

base::Result<std::unique_ptr<Started>> start(const ProcSpec& spec, Holder holder, Stdio io) {
  std::vector<std::string> argv = procArgv(spec);
  if (holder == Holder::Job) {
    auto job = startInJob(spec, argv, io.in, io.out, io.err);
    if (!job || *job) return job;
  }
  return startGroup(spec, std::move(argv), spec.env, io);
}

// Reads both output pipes until both close (or `stop` fires) while feeding standard input.
class Collector {
 public:
  Collector(base::Fd out, base::Fd err, base::Fd in, std::string_view feed, int stop)
      : out_(std::move(out)), err_(std::move(err)), in_(std::move(in)), feed_(feed), stop_(stop) {
    if (in_.Valid()) ::fcntl(in_.Get(), F_SETFL, O_NONBLOCK);
  }

  void run() {
    // A child that exits without reading its input must not end the daemon: the write fails
    // with EPIPE and the signal stays blocked on this thread and is taken back.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    while (out_.Valid() || err_.Valid()) {
      std::array<pollfd, 4> fds{};
      fds[0] = {stop_, POLLIN, 0};
      fds[1] = {out_.Get(), POLLIN, 0};
      fds[2] = {err_.Get(), POLLIN, 0};
      fds[3] = {in_.Get(), POLLOUT, 0};
      int n = ::poll(fds.data(), fds.size(), -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[0].revents != 0) break;
      drain(fds[1].revents, out_, stdout_);
      drain(fds[2].revents, err_, stderr_);
      if (fds[3].revents != 0) feed(pipeSet);
    }
    in_.Reset();
  }

  std::string stdout_, stderr_;

 private:
  void drain(short revents, base::Fd& fd, std::string& into) {
    if (revents == 0) return;
    ssize_t n = ::read(fd.Get(), buf_.data(), buf_.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      fd.Reset();
      return;
    }
    size_t keep = std::min(static_cast<size_t>(n), kCaptureLimit - into.size());
    into.append(buf_.data(), keep);
  }

  void feed(const sigset_t& pipeSet) {
    ssize_t n = ::write(in_.Get(), feed_.data(), std::min(feed_.size(), kReadChunk));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n < 0) {
      timespec zero{};
      ::sigtimedwait(&pipeSet, nullptr, &zero);
      in_.Reset();
      return;
    }
    feed_.remove_prefix(static_cast<size_t>(n));
    if (feed_.empty()) in_.Reset();
  }

  base::Fd out_, err_, in_;
  std::string_view feed_;
  const int stop_;
  std::array<char, kReadChunk> buf_{};
};

}  // namespace

int runExitCode(int jobCode) { return jobCode < 0 ? -1 : jobCode; }

ProcResult runProc(const ProcSpec& spec, Holder holder) {
  auto pipes = makePipes(spec, makePipe);
  if (!pipes) return startFailure(spec.path, pipes.error());
  auto& [out, err, in] = *pipes;
  base::Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) return startFailure(spec.path, base::ErrnoError("eventfd", errno));

  Stdio io{in ? in->read.Get() : -1, out.write.Get(), err.write.Get()};
  auto started = start(spec, holder, io);
  if (!started) return startFailure(spec.path, started.error());
  pipes->closeChildEnds();

  Collector c(std::move(out.read), std::move(err.read), in ? std::move(in->write) : base::Fd(),
              spec.stdinBytes ? std::string_view(*spec.stdinBytes) : std::string_view(),
              stop.Get());
  return superviseProc(
      spec, **started, [&] { c.run(); },
      [&](bool ended) {
        if (ended) return;
        uint64_t one = 1;
        (void)!::write(stop.Get(), &one, sizeof one);
      },
      c.stdout_, c.stderr_);
}

}  // namespace halvorn::hostexec
