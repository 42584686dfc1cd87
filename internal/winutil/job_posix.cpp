#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "winutil/job_platform.h"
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

// How often a wait with a context looks at its cancellation, at the most.
constexpr int64_t kContextPollMs = 50;

// NUL-terminated pointer arrays for exec, over strings that outlive the call; exec only reads
// through them.
std::vector<char*> cArray(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The keeper's executable in a sealed memory file, written once.
base::Result<int> keeperImage() {
  static const base::Result<int> image = []() -> base::Result<int> {
    int fd = memfd_create("halvorn-keeper", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return base::Fail(base::ErrnoError("job: memfd_create", errno));
    const unsigned char* p = keeper::Image();
    size_t left = keeper::ImageSize();
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = n < 0 ? errno : EIO;
        close(fd);
        return base::Fail(base::ErrnoError("job: keeper image", err));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
  }();
  return image;
}

// Puts `from` (-1: the null device) on 0..3 and the keeper's image on kImageFd in the child,
// closing the rest. Each is first parked above every source, so that no move overwrites a
// descriptor still to be moved.
void placeDescriptors(posix_spawn_file_actions_t& fa, const int (&from)[4], int image) {
  int park = std::max(keeper::kImageFd, image) + 1;
  for (int fd : from) park = std::max(park, fd + 1);
  for (int i = 0; i < 4; ++i)
    if (from[i] >= 0) posix_spawn_file_actions_adddup2(&fa, from[i], park + i);
  posix_spawn_file_actions_adddup2(&fa, image, park + 4);
  for (int i = 0; i < 4; ++i) {
    if (from[i] >= 0) {
      posix_spawn_file_actions_adddup2(&fa, park + i, i);
    } else {
      posix_spawn_file_actions_addopen(&fa, i, "/dev/null", O_RDWR, 0);
    }
  }
  posix_spawn_file_actions_adddup2(&fa, park + 4, keeper::kImageFd);
  posix_spawn_file_actions_addclosefrom_np(&fa, keeper::kImageFd + 1);
}

// Starts the keeper the vfork way: a copy of the owner's page tables, which a fork made, was
// most of a short job's cost and made concurrent starts queue behind each other.
base::Result<pid_t> spawnKeeper(const Command& cmd, int link) {
  auto image = keeperImage();
  if (!image) return base::Fail(image.error());
  std::vector<std::string> args{"halvorn-keeper",
                                cmd.TerminalSession ? keeper::kTerminalSession : keeper::kPlain,
                                cmd.Dir, cmd.Path};
  args.insert(args.end(), cmd.Argv.begin(), cmd.Argv.end());
  auto argv = cArray(args);
  auto envp = cmd.Env ? cArray(*cmd.Env) : std::vector<char*>{};

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  placeDescriptors(fa, {cmd.Stdin, cmd.Stdout, cmd.Stderr, link}, *image);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  static const std::string path = "/proc/self/fd/" + std::to_string(keeper::kImageFd);
  int r = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), cmd.Env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return base::Fail(base::ErrnoError("job: start keeper", r));
  return pid;
}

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
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return base::Fail(noJob(base::ErrnoError("job: socketpair", errno)));
  auto pid = spawnKeeper(cmd, sv[1]);
  close(sv[1]);
  if (!pid) {
    close(sv[0]);
    return base::Fail(noJob(pid.error()));
  }
  auto first = readRecord(sv[0], -1);
  if (!first || first->tag != keeper::kStarted) {
    close(sv[0]);
    reapKeeper(*pid);
    if (!first) return base::Fail(noJob(first.error()));
    const char* what = first->tag == keeper::kChdirFailed ? "chdir" : "fork/exec";
    const std::string& subject = first->tag == keeper::kChdirFailed ? cmd.Dir : cmd.Path;
    return base::Fail(base::ErrnoError(what + std::string(" ") + subject, first->value));
  }
  return std::unique_ptr<Job>(new Job(std::make_unique<Native>(Native{*pid, sv[0]}), first->value));
}

Job::~Job() {
  (void)Close();
  close(native_->link);
}

base::Status Job::sendByte(char c) {
  std::lock_guard lock(closeMu_);
  if (closed_) return base::Failf("job: closed");
  if (send(native_->link, &c, 1, MSG_NOSIGNAL) == 1) return {};
  // The keeper leaves on its own only once the whole tree has ended.
  if (errno == EPIPE || errno == ECONNRESET) return {};
  return base::Fail(base::ErrnoError("job", errno));
}

base::Status Job::Kill() { return sendByte(keeper::kKill); }

int contextSliceMs(const base::Context& ctx) {
  // Contexts have no descriptor to poll, so cancellation is looked at every slice.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.Remaining());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kContextPollMs));
}

base::Result<std::optional<int>> Job::exitWithin(int ms) {
  auto r = readRecord(native_->link, ms);
  if (!r) return base::Fail(r.error());
  if (r->tag == keeper::kExited) return r->value;
  return std::nullopt;
}

intptr_t Job::WaitHandle() const { return native_->link; }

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
