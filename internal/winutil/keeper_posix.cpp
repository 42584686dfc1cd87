#include "winutil/keeper_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <initializer_list>

namespace halvorn::winutil::keeper {
namespace {

constexpr int kLinkFd = 3;
// Descriptors are first parked at or above this number so that moving them into 0..3
// never overwrites one that is still to be moved.
constexpr int kParkFd = 64;

void sendRecord(char tag, int32_t value) {
  Record r{tag, {0, 0, 0}, value};
  const char* p = reinterpret_cast<const char*>(&r);
  size_t left = sizeof r;
  while (left > 0) {
    ssize_t n = send(kLinkFd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the owner is gone; the kill that follows still runs
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Reaps every ended child; reports the program's end. Returns false once no child is left.
bool reap(pid_t program, bool& reported) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(-1, &status, WNOHANG);
    if (r > 0) {
      if (r == program && !reported) {
        reported = true;
        sendRecord(kExited, exitCodeOf(status));
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return !(r < 0 && errno == ECHILD);
  }
}

long parseLong(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
  long v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  return v;
}

// The parent id from /proc/<pid>/stat, or -1.
long parentOf(const char* name) {
  char path[64] = "/proc/";
  size_t i = 6;
  for (const char* s = name; *s && i < sizeof path - 6; ++s) path[i++] = *s;
  for (const char* s = "/stat"; *s; ++s) path[i++] = *s;
  path[i] = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return -1;
  const char* end = buf + n;
  const char* close = nullptr;
  for (const char* q = buf; q < end; ++q)
    if (*q == ')') close = q;
  if (close == nullptr || close + 4 >= end) return -1;
  const char* p = close + 4;  // past ") S "
  return parseLong(p, end);
}

struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

struct Table {
  long* pid = nullptr;
  long* ppid = nullptr;
  size_t cap = 0;
  size_t n = 0;
};

bool grow(Table& t) {
  size_t cap = t.cap == 0 ? 16384 : t.cap * 2;
  void* mem = mmap(nullptr, cap * 2 * sizeof(long), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  long* pid = static_cast<long*>(mem);
  long* ppid = pid + cap;
  for (size_t i = 0; i < t.n; ++i) {
    pid[i] = t.pid[i];
    ppid[i] = t.ppid[i];
  }
  if (t.pid != nullptr) munmap(t.pid, t.cap * 2 * sizeof(long));
  t.pid = pid;
  t.ppid = ppid;
  t.cap = cap;
  return true;
}

void scan(Table& t) {
  t.n = 0;
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(LinuxDirent64) char buf[8192];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->reclen;
      if (d->name[0] < '1' || d->name[0] > '9') continue;
      long ppid = parentOf(d->name);
      if (ppid < 0) continue;
      if (t.n == t.cap && !grow(t)) break;
      const char* p = d->name;
      t.pid[t.n] = parseLong(p, p + 32);
      t.ppid[t.n] = ppid;
      ++t.n;
    }
  }
  close(dir);
}

// SIGKILLs every descendant of this process, repeating until no child is left. Orphans come to
// the keeper, a subreaper, so once no child is left no descendant is either: a tree that has
// already ended costs no look through the process table.
void killTree(Table& table, pid_t program, bool& reported) {
  const long self = getpid();
  while (reap(program, reported)) {
    scan(table);
    // Mark descendants: ppid == self, then children of marked ones, until nothing changes.
    // A marked entry gets its ppid set to `self`, so one test covers both.
    bool changed = true;
    while (changed) {
      changed = false;
      for (size_t i = 0; i < table.n; ++i) {
        if (table.ppid[i] == self || table.pid[i] == self) continue;
        for (size_t j = 0; j < table.n; ++j) {
          if (table.pid[j] == table.ppid[i] && table.ppid[j] == self) {
            table.ppid[i] = self;
            changed = true;
            break;
          }
        }
      }
    }
    for (size_t i = 0; i < table.n; ++i)
      if (table.ppid[i] == self && table.pid[i] != self) kill(static_cast<pid_t>(table.pid[i]), SIGKILL);
    if (!reap(program, reported)) return;
    poll(nullptr, 0, 2);
  }
}

void resetSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void startProgram(const Plan& plan, int errWrite) {
  resetSignals();
  if (plan.terminalSession) {
    setsid();
    ioctl(0, TIOCSCTTY, 0);
  }
  Record r{};
  if (plan.dir != nullptr && chdir(plan.dir) != 0) {
    r.tag = kChdirFailed;
  } else {
    execve(plan.path, plan.argv, plan.envp);
    r.tag = kExecFailed;
  }
  r.value = errno;
  ssize_t ignored = write(errWrite, &r, sizeof r);
  (void)ignored;
  _exit(127);
}

void moveStdio(const Plan& plan) {
  int parked[3];
  for (int i = 0; i < 3; ++i) {
    int src = plan.stdio[i];
    parked[i] = src >= 0 ? fcntl(src, F_DUPFD_CLOEXEC, kParkFd) : open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  for (int i = 0; i < 3; ++i) dup2(parked[i], i);
}

void nullStdio() {
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int i = 0; i < 3; ++i) dup2(fd, i);
  close(fd);
}

}  // namespace

void Run(const Plan& plan, int link) {
  // The keeper must outlive terminal signals aimed at its owner's group: it leaves the
  // owner's session and ignores them, so only the link decides when the tree ends.
  setsid();
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaction(s, &ign, nullptr);
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  int parkedLink = fcntl(link, F_DUPFD_CLOEXEC, kParkFd);
  moveStdio(plan);
  dup3(parkedLink, kLinkFd, O_CLOEXEC);
  syscall(SYS_close_range, kLinkFd + 1, ~0U, 0);

  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, nullptr);
  int sfd = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    sendRecord(kExecFailed, errno);
    _exit(0);
  }
  // The keeper is a copy of its owner's whole address space; copying its page tables once more
  // for a child that execs at once was most of a short job's cost. The child only makes system
  // calls on data built before the fork, up to execve or _exit.
  pid_t program = vfork();
  if (program == 0) startProgram(plan, errPipe[1]);
  close(errPipe[1]);
  if (program < 0) {
    sendRecord(kExecFailed, errno);
    _exit(0);
  }
  Record failure{};
  ssize_t got;
  do got = read(errPipe[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  close(errPipe[0]);
  nullStdio();  // the program's terminal must not stay open here after the program ends
  bool reported = false;
  Table table;
  if (got == static_cast<ssize_t>(sizeof failure)) {
    reported = true;
    int status;
    waitpid(program, &status, 0);
    sendRecord(failure.tag, failure.value);
    _exit(0);
  }
  sendRecord(kStarted, program);

  for (;;) {
    pollfd fds[2] = {{kLinkFd, POLLIN, 0}, {sfd, POLLIN, 0}};
    int n = poll(fds, sfd >= 0 ? 2 : 1, sfd >= 0 ? -1 : 50);
    if (n < 0 && errno != EINTR) break;
    if (sfd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info;
      while (read(sfd, &info, sizeof info) > 0) {
      }
    }
    reap(program, reported);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c = 0;
      ssize_t r = recv(kLinkFd, &c, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      killTree(table, program, reported);
      if (r <= 0) break;
    }
  }
  killTree(table, program, reported);
  _exit(0);
}

}  // namespace halvorn::winutil::keeper
