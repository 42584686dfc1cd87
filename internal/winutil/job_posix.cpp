#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "winutil/keeper_posix.h"
#include "winutil/winutil.h"

extern char** environ;

namespace halvorn::winutil {

struct Job::Native {
  int keeper;  // the keeper's process id
  int link;    // our end of the socket pair to it
};

Job::Job(std::unique_ptr<Native> native, int64_t pid) : native_(std::move(native)), pid_(pid) {}

namespace {

// NUL-terminated copies and the pointer arrays execve takes, built before fork.
struct CStrings {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit CStrings(const std::vector<std::string>& items) : store(items) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

base::Error noJob(const base::Error& cause) { return ErrNoJob.WrapAs(cause.Message()); }

base::Result<keeper::Record> readRecord(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int n = poll(&p, 1, timeoutMs);
  if (n < 0 && errno != EINTR) return base::Fail(base::ErrnoError("job: poll", errno));
  if (n <= 0) return keeper::Record{};  // tag 0: nothing yet
  keeper::Record r{};
  ssize_t got;
  do got = recv(fd, &r, sizeof r, MSG_WAITALL);
  while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof r)) return base::Failf("job: keeper ended");
  return r;
}

void reapKeeper(int pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

const base::Error ErrNoJob = base::Error::Sentinel("job: can't be made");

base::Result<std::unique_ptr<Job>> Job::Start(const Command& cmd) {
  if (cmd.Argv.empty()) return base::Failf("job: no command");
  std::string path = cmd.Path;
  CStrings argv(cmd.Argv);
  std::optional<CStrings> env;
  if (cmd.Env) env.emplace(*cmd.Env);
  keeper::Plan plan{path.c_str(),
                    argv.ptrs.data(),
                    env ? env->ptrs.data() : environ,
                    cmd.Dir.empty() ? nullptr : cmd.Dir.c_str(),
                    {cmd.Stdin, cmd.Stdout, cmd.Stderr},
                    cmd.TerminalSession};

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return base::Fail(noJob(base::ErrnoError("job: socketpair", errno)));
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(sv[0]);
    close(sv[1]);
    return base::Fail(noJob(base::ErrnoError("job: fork", err)));
  }
  if (pid == 0) {
    close(sv[0]);
    keeper::Run(plan, sv[1]);
  }
  close(sv[1]);
  auto first = readRecord(sv[0], -1);
  if (!first || first->tag != keeper::kStarted) {
    close(sv[0]);
    reapKeeper(pid);
    if (!first) return base::Fail(noJob(first.error()));
    const char* what = first->tag == keeper::kChdirFailed ? "chdir" : "fork/exec";
    const std::string& subject = first->tag == keeper::kChdirFailed ? cmd.Dir : path;
    return base::Fail(base::ErrnoError(what + std::string(" ") + subject, first->value));
  }
  return std::unique_ptr<Job>(new Job(std::make_unique<Native>(Native{pid, sv[0]}), first->value));
}

Job::~Job() {
  (void)Close();
  close(native_->link);
}

base::Status Job::sendByte(char c) {
  std::lock_guard lock(closeMu_);
  if (closed_) return base::Failf("job: closed");
  if (send(native_->link, &c, 1, MSG_NOSIGNAL) != 1)
    return base::Fail(base::ErrnoError("job", errno));
  return {};
}

base::Status Job::Kill() { return sendByte(keeper::kKill); }

base::Result<int> Job::Wait() { return wait(nullptr); }

base::Result<int> Job::Wait(const base::Context& ctx) { return wait(&ctx); }

base::Result<int> Job::wait(const base::Context* ctx) {
  std::lock_guard lock(waitMu_);
  bool killed = false;
  while (!exitCode_) {
    int timeoutMs = -1;
    if (ctx != nullptr && !killed) {
      // Contexts have no descriptor to poll, so cancellation is looked at every 50 ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx->Remaining());
      timeoutMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50));
    }
    auto r = readRecord(native_->link, timeoutMs);
    if (!r) return base::Fail(r.error());
    if (r->tag == keeper::kExited) {
      exitCode_ = r->value;
    } else if (ctx != nullptr && !killed && ctx->Done()) {
      killed = true;
      (void)Kill();
    }
  }
  if (killed) return base::Fail(*ctx->Err());
  return *exitCode_;
}

std::vector<int64_t> Job::Pids() const { return Descendants(native_->keeper); }

base::Status Job::Close() {
  {
    std::lock_guard lock(closeMu_);
    if (closed_) return {};
    closed_ = true;
    // End of stream tells the keeper to end the tree; its exit record still reaches Wait.
    shutdown(native_->link, SHUT_WR);
  }
  reapKeeper(native_->keeper);
  return {};
}

}  // namespace halvorn::winutil
