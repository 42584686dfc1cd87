#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <thread>

#include "pty/pty.h"
#include "winutil/winutil.h"

extern char** environ;

namespace halvorn::pty {
namespace {

std::vector<std::string> ownEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

bool isProgram(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

winsize sizeOf(int64_t cols, int64_t rows) {
  auto clamp = [](int64_t v, int64_t dflt) {
    return static_cast<unsigned short>(v <= 0 ? dflt : std::min(v, kMaxSize));
  };
  winsize ws{};
  ws.ws_col = clamp(cols, 80);
  ws.ws_row = clamp(rows, 24);
  return ws;
}

std::string joinWords(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// The creation time from /proc: boot time plus the start tick; null when unreadable.
std::optional<base::SysTime> startTime(int64_t pid);

class PosixProcess final : public Process {
 public:
  PosixProcess(int master, std::unique_ptr<winutil::Job> job)
      : master_(master), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), job_(std::move(job)) {
    pid_ = job_->Pid();
    started_ = startTime(pid_).value_or(std::chrono::system_clock::now());
    waiter_ = std::thread([this] {
      auto code = job_->Wait();
      exitCode_ = code ? *code : -1;
      done_.Close();
    });
  }

  ~PosixProcess() override {
    (void)Close();
    if (closer_.joinable()) closer_.join();
    waiter_.join();
    close(wake_);
  }

  base::Result<size_t> Read(std::span<char> buf) override {
    return Read(buf, std::chrono::milliseconds(-1), nullptr, nullptr);
  }

  base::Result<size_t> Read(std::span<char> buf, std::chrono::milliseconds after,
                            const std::function<void()>& idle, Watch* watch) override {
    if (buf.empty()) return 0;
    std::lock_guard lock(readMu_);
    bool idleDue = static_cast<bool>(idle);
    auto idleAt = std::chrono::steady_clock::now() + after;
    // A stream of output may never find the terminal empty, so after a read of it the watched
    // descriptors are polled with the terminal before the next read: one call for both.
    bool pollFirst = watch != nullptr && streaming_;
    while (!outClosed_) {
      if (!pollFirst) {
        ssize_t n = read(master_, buf.data(), buf.size());
        if (n > 0) {
          streaming_ = true;
          return static_cast<size_t>(n);
        }
        streaming_ = false;
        if (n == 0 || errno == EIO) return 0;  // EIO: no process holds the terminal any more
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return base::Fail(base::ErrnoError("read", errno));
      }
      pollFirst = false;
      int timeoutMs = -1;
      if (idleDue) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(idleAt - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::max<int64_t>(left.count(), 0));
      }
      switch (waitFor(POLLIN, timeoutMs, watch)) {
        case WaitResult::woken:
          return 0;
        case WaitResult::timedOut:
          if (idleDue) {
            idleDue = false;
            idle();
          }
          break;
        case WaitResult::ready:
        case WaitResult::watched:
          break;
      }
    }
    return 0;
  }

  base::Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(writeMu_);
    if (inClosed_) return base::Fail(ErrFileClosed);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(master_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (waitFor(POLLOUT, -1) == WaitResult::woken) return base::Fail(ErrFileClosed);
        continue;
      }
      return base::Fail(base::ErrnoError("write", errno));
    }
    return done;
  }

  base::Result<size_t> TryWrite(std::string_view data) override {
    std::lock_guard lock(writeMu_);
    if (inClosed_) return base::Fail(ErrFileClosed);
    for (;;) {
      ssize_t n = write(master_, data.data(), data.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return size_t{0};
      return base::Fail(base::ErrnoError("write", errno));
    }
  }

  base::Status Resize(int64_t cols, int64_t rows) override {
    std::lock_guard lock(fdMu_);
    if (closed_.Closed() || master_ < 0) return base::Fail(ErrFileClosed);
    winsize ws = sizeOf(cols, rows);
    if (ioctl(master_, TIOCSWINSZ, &ws) != 0) return base::Fail(base::ErrnoError("resize", errno));
    return {};
  }

  int64_t Wait() override {
    done_.Wait();
    return exitCode_;
  }
  base::Signal Done() override { return done_; }
  base::Status Kill() override { return job_->Kill(); }
  std::vector<int64_t> Pids() override { return job_->Pids(); }
  int64_t Pid() const override { return pid_; }
  base::SysTime StartedAt() const override { return started_; }

  base::Status Close() override {
    std::lock_guard lock(closeMu_);
    if (closed_.Closed()) return {};
    closed_.Close();
    uint64_t one = 1;
    ssize_t ignored = write(wake_, &one, sizeof one);  // wakes a blocked Read and Write
    (void)ignored;
    closer_ = std::thread([this] {
      {
        std::lock_guard w(writeMu_);
        inClosed_ = true;
      }
      {
        std::lock_guard r(readMu_);
        outClosed_ = true;
      }
      {
        std::lock_guard f(fdMu_);
        close(master_);  // the hang-up of the terminal
        master_ = -1;
      }
      (void)job_->Close();
    });
    return {};
  }

 private:
  enum class WaitResult { ready, woken, timedOut, watched };

  // Waits until the terminal is ready for `events`, one of `watch`'s descriptors is ready (it
  // hears which first) or Close is called (woken); timeoutMs below 0 waits without limit.
  WaitResult waitFor(short events, int timeoutMs, Watch* watch = nullptr) {
    std::array<pollfd, 2> own{{{master_, events, 0}, {wake_, POLLIN, 0}}};
    std::span<pollfd> fds(own);
    if (watch != nullptr) {
      // Only Read watches, under readMu_, so the list is kept between its waits.
      watched_.clear();
      watch->Handles(watched_);
      watchFds_.assign(own.begin(), own.end());
      for (int fd : watched_) watchFds_.push_back({fd, POLLIN, 0});
      fds = watchFds_;
    }
    int n;
    while ((n = poll(fds.data(), fds.size(), timeoutMs)) < 0 && errno == EINTR) {
    }
    if (fds[1].revents & POLLIN) return WaitResult::woken;
    if (n <= 0) return WaitResult::timedOut;
    bool any = false;
    if (watch != nullptr) {
      readyFds_.clear();
      for (size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents != 0) readyFds_.push_back(fds[i].fd);
      if (!readyFds_.empty()) {
        watch->Ready(readyFds_);
        any = true;
      }
    }
    if (fds[0].revents != 0 || !any) return WaitResult::ready;
    return WaitResult::watched;
  }

  int master_;
  const int wake_;
  std::unique_ptr<winutil::Job> job_;
  int64_t pid_ = 0;
  base::SysTime started_{};
  std::mutex readMu_;                    // guards outClosed_, streaming_ and the watch lists below
  std::mutex writeMu_;                   // guards inClosed_
  std::mutex fdMu_;                      // guards master_ for Resize and its close
  std::mutex closeMu_;                   // one Close at a time: the one that starts closer_
  bool outClosed_ = false;               // guarded by readMu_
  bool streaming_ = false;               // guarded by readMu_: the last read returned output
  std::vector<int> watched_, readyFds_;  // guarded by readMu_
  std::vector<pollfd> watchFds_;         // guarded by readMu_
  bool inClosed_ = false;                // guarded by writeMu_
  base::Signal done_;
  base::Signal closed_;
  std::atomic<int64_t> exitCode_{0};
  std::thread waiter_;
  std::thread closer_;
};

std::optional<base::SysTime> startTime(int64_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (f == nullptr) return std::nullopt;
  char buf[2048];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char* p = strrchr(buf, ')');
  if (p == nullptr) return std::nullopt;
  // Field 22 (starttime) is the 20th after the closing parenthesis.
  for (int field = 0; field < 20 && p != nullptr; ++field) p = strchr(p + 1, ' ');
  if (p == nullptr) return std::nullopt;
  unsigned long long ticks = strtoull(p + 1, nullptr, 10);
  f = fopen("/proc/stat", "re");
  if (f == nullptr) return std::nullopt;
  unsigned long long btime = 0;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (sscanf(line, "btime %llu", &btime) == 1) break;
  }
  fclose(f);
  if (btime == 0) return std::nullopt;
  long hz = sysconf(_SC_CLK_TCK);
  auto since = std::chrono::seconds(btime) + std::chrono::milliseconds(ticks * 1000 / hz);
  return base::SysTime(std::chrono::duration_cast<base::SysTime::duration>(since));
}

base::Status openTerminal(int& master, int& slave, int64_t cols, int64_t rows) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return base::Fail(base::ErrnoError("pty: open", errno));
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    int err = errno;
    close(master);
    return base::Fail(base::ErrnoError("pty: open", err));
  }
  slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    int err = errno;
    close(master);
    return base::Fail(base::ErrnoError("pty: open", err));
  }
  termios t;
  if (tcgetattr(slave, &t) == 0) {
    t.c_iflag |= IUTF8;
    tcsetattr(slave, TCSANOW, &t);
  }
  winsize ws = sizeOf(cols, rows);
  ioctl(master, TIOCSWINSZ, &ws);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return {};
}

}  // namespace

base::Result<std::string> LookPath(const std::string& name, const std::vector<std::string>& env,
                                   const std::string& dir) {
  if (name.find('/') == std::string::npos) {
    std::string path = EnvValue(env, "PATH").value_or("");
    for (size_t at = 0; at <= path.size();) {
      size_t colon = std::min(path.find(':', at), path.size());
      std::string entry = path.substr(at, colon - at);
      at = colon + 1;
      if (entry.empty()) continue;
      std::string candidate = entry + "/" + name;
      if (isProgram(candidate)) return candidate;
    }
    return base::Failf("pty: {}: not found on PATH", name);
  }
  std::string candidate = name;
  if (name[0] != '/' && !dir.empty()) candidate = dir + "/" + name;
  if (isProgram(candidate)) return candidate;
  return base::Failf("pty: {}: not found", name);
}

base::Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& argvIn,
                                             const std::string& cmdline,
                                             const std::optional<std::vector<std::string>>& env,
                                             const std::string& dir, int64_t cols, int64_t rows) {
  std::vector<std::string> argv = cmdline.empty() ? argvIn : SplitCommandLine(cmdline);
  if (argv.empty() || argv[0].empty()) return base::Failf("pty: no command");
  std::vector<std::string> lookupEnv = env ? *env : ownEnv();
  auto path = LookPath(argv[0], lookupEnv, dir);
  if (!path) return base::Fail(path.error());

  int master = -1, slave = -1;
  if (auto s = openTerminal(master, slave, cols, rows); !s) return base::Fail(s.error());
  winutil::Command cmd{.Path = *path,
                       .Argv = argv,
                       .Env = ProgramEnv(lookupEnv),
                       .Dir = dir,
                       .Stdin = slave,
                       .Stdout = slave,
                       .Stderr = slave,
                       .TerminalSession = true};
  auto job = winutil::Job::Start(cmd);
  close(slave);
  if (!job) {
    close(master);
    return base::Fail(job.error().Wrap("pty: CreateProcess " + joinWords(argv)));
  }
  return std::unique_ptr<Process>(new PosixProcess(master, std::move(*job)));
}

}  // namespace halvorn::pty
