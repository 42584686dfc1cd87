#include "winutil/keeper_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstddef>

#include "winutil/keeper_sys_posix.h"

namespace halvorn::winutil::keeper {
namespace {

// The signals the keeper ignores: terminal and end signals aimed at its owner's group.
constexpr int kIgnored[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kLastSignal = 64;

void sendRecord(char tag, int32_t value) {
  Record r{tag, {0, 0, 0}, value};
  const char* p = reinterpret_cast<const char*>(&r);
  size_t left = sizeof r;
  while (left > 0) {
    long n = sys::call(__NR_sendto, kLinkFd, p, left, MSG_NOSIGNAL, 0, 0);
    if (n == -EINTR) continue;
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
bool reap(long program, bool& reported) {
  for (;;) {
    int status = 0;
    long r = sys::call(__NR_wait4, -1, &status, WNOHANG, 0);
    if (r > 0) {
      if (r == program && !reported) {
        reported = true;
        sendRecord(kExited, exitCodeOf(status));
      }
      continue;
    }
    if (r == -EINTR) continue;
    return r != -ECHILD;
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
  long fd = sys::call(__NR_openat, sys::kAtFdcwd, path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  char buf[1024];
  long n = sys::call(__NR_read, fd, buf, sizeof buf);
  sys::call(__NR_close, fd);
  if (n <= 0) return -1;
  const char* end = buf + n;
  const char* close = nullptr;
  for (const char* q = buf; q < end; ++q)
    if (*q == ')') close = q;
  if (close == nullptr || close + 4 >= end) return -1;
  const char* p = close + 4;  // past ") S "
  return parseLong(p, end);
}

// What the keeper starts, read from its arguments.
struct Plan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* dir;  // null: stay
  bool terminalSession;
};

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
  long mem = sys::call(__NR_mmap, 0, cap * 2 * sizeof(long), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem < 0) return false;
  long* pid = reinterpret_cast<long*>(mem);
  long* ppid = pid + cap;
  for (size_t i = 0; i < t.n; ++i) {
    pid[i] = t.pid[i];
    ppid[i] = t.ppid[i];
  }
  if (t.pid != nullptr) sys::call(__NR_munmap, t.pid, t.cap * 2 * sizeof(long));
  t.pid = pid;
  t.ppid = ppid;
  t.cap = cap;
  return true;
}

void scan(Table& t) {
  t.n = 0;
  long dir = sys::call(__NR_openat, sys::kAtFdcwd, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return;
  alignas(LinuxDirent64) char buf[8192];
  for (;;) {
    long n = sys::call(__NR_getdents64, dir, buf, sizeof buf);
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
  sys::call(__NR_close, dir);
}

void sleepMs(long ms) {
  struct {
    long sec, nsec;
  } ts{0, ms * 1000000};
  sys::call(__NR_nanosleep, &ts, 0);
}

// SIGKILLs every descendant of this process, repeating until no child is left. Orphans come to
// the keeper, a subreaper, so once no child is left no descendant is either: a tree that has
// already ended costs no look through the process table.
void killTree(Table& table, long program, bool& reported) {
  const long self = sys::call(__NR_getpid);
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
      if (table.ppid[i] == self && table.pid[i] != self)
        sys::call(__NR_kill, table.pid[i], SIGKILL);
    if (!reap(program, reported)) return;
    sleepMs(2);
  }
}

void setHandler(int sig, unsigned long handler) {
  sys::KernelSigaction act{handler, 0, 0, 0};
  sys::call(__NR_rt_sigaction, sig, &act, 0, sys::kSigsetSize);
}

void setMask(int how, uint64_t mask) {
  sys::call(__NR_rt_sigprocmask, how, &mask, 0, sys::kSigsetSize);
}

// Every signal, the C library's internal ones included (a spawn leaves those ignored), back at
// its default and unblocked.
[[noreturn]] void startProgram(const Plan& plan, int errWrite) {
  for (int s = 1; s <= kLastSignal; ++s)
    if (s != SIGKILL && s != SIGSTOP) setHandler(s, sys::kSigDfl);
  setMask(SIG_SETMASK, 0);
  if (plan.terminalSession) {
    sys::call(__NR_setsid);
    sys::call(__NR_ioctl, 0, TIOCSCTTY, 0);
  }
  Record r{};
  long err = 0;
  if (plan.dir != nullptr && (err = sys::call(__NR_chdir, plan.dir)) != 0) {
    r.tag = kChdirFailed;
  } else {
    err = sys::call(__NR_execve, plan.path, plan.argv, plan.envp);
    r.tag = kExecFailed;
  }
  r.value = static_cast<int32_t>(-err);
  sys::call(__NR_write, errWrite, &r, sizeof r);
  sys::exit(127);
}

void nullStdio() {
  long fd = sys::call(__NR_openat, sys::kAtFdcwd, "/dev/null", O_RDWR | O_CLOEXEC, 0);
  for (int i = 0; i < 3; ++i) sys::call(__NR_dup3, fd, i, 0);
  sys::call(__NR_close, fd);
}

}  // namespace

void Run(int argc, char** argv, char** envp) {
  if (argc <= kFixedArgs) {
    sendRecord(kExecFailed, EINVAL);
    sys::exit(0);
  }
  sys::call(__NR_prctl, PR_SET_NAME, "halvorn-keeper", 0, 0, 0);
  const Plan plan{argv[3], argv + kFixedArgs, envp, argv[2][0] != 0 ? argv[2] : nullptr,
                  argv[1][0] == kTerminalSession[0]};
  // The keeper must outlive terminal signals aimed at its owner's group: it leaves the
  // owner's session and ignores them, so only the link decides when the tree ends.
  sys::call(__NR_setsid);
  for (int s : kIgnored) setHandler(s, sys::kSigIgn);
  sys::call(__NR_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  sys::call(__NR_fcntl, kLinkFd, F_SETFD, FD_CLOEXEC);  // the program must not hold the link
  sys::call(__NR_close, kImageFd);

  const uint64_t chld = sys::sigBit(SIGCHLD);
  setMask(SIG_BLOCK, chld);
  long sfd = sys::call(__NR_signalfd4, -1, &chld, sys::kSigsetSize, SFD_CLOEXEC | SFD_NONBLOCK);

  int errPipe[2];
  if (long e = sys::call(__NR_pipe2, errPipe, O_CLOEXEC); e != 0) {
    sendRecord(kExecFailed, static_cast<int32_t>(-e));
    sys::exit(0);
  }
  // A plain fork: the keeper's own address space is a few pages.
  long program = sys::call(__NR_clone, SIGCHLD, 0, 0, 0, 0);
  if (program == 0) startProgram(plan, errPipe[1]);
  sys::call(__NR_close, errPipe[1]);
  if (program < 0) {
    sendRecord(kExecFailed, static_cast<int32_t>(-program));
    sys::exit(0);
  }
  Record failure{};
  long got;
  do got = sys::call(__NR_read, errPipe[0], &failure, sizeof failure);
  while (got == -EINTR);
  sys::call(__NR_close, errPipe[0]);
  nullStdio();  // the program's terminal must not stay open here after the program ends
  if (got == static_cast<long>(sizeof failure)) {
    int status;
    sys::call(__NR_wait4, program, &status, 0, 0);
    sendRecord(failure.tag, failure.value);
    sys::exit(0);
  }
  sendRecord(kStarted, static_cast<int32_t>(program));

  bool reported = false;
  Table table;

  for (;;) {
    pollfd fds[2] = {{kLinkFd, POLLIN, 0}, {static_cast<int>(sfd), POLLIN, 0}};
    struct {
      long sec, nsec;
    } fallback{0, 50 * 1000000};
    long n = sys::call(__NR_ppoll, fds, sfd >= 0 ? 2 : 1, sfd >= 0 ? nullptr : &fallback, 0, 0);
    if (n < 0 && n != -EINTR) break;
    if (sfd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info;
      while (sys::call(__NR_read, sfd, &info, sizeof info) > 0) {
      }
    }
    // Once no child is left nothing of the tree is (orphans come here), and nothing can start
    // one again: the keeper leaves at once, so that closing the job waits for no one.
    if (!reap(program, reported)) sys::exit(0);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c = 0;
      long r = sys::call(__NR_recvfrom, kLinkFd, &c, 1, 0, 0, 0);
      if (r == -EINTR) continue;
      killTree(table, program, reported);
      if (r <= 0) break;
    }
  }
  killTree(table, program, reported);
  sys::exit(0);
}

}  // namespace halvorn::winutil::keeper
