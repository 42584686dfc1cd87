#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/env.h"
#include "base/socket.h"
#include "base/strings.h"
#include "paths/paths.h"
#include "shims/python/python.h"

extern char** environ;

namespace halvorn::shims {
namespace {

constexpr std::string_view kNotFound =
    "python3: not found (Tandrel Halvorn answers only the transcript reader itself)\n";
constexpr int kNotStarted = 127;
constexpr int kSignalBase = 128;
constexpr size_t kCopyChunk = 64 << 10;

std::optional<FileID> identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Feeds the interpreter's pipe: the bytes already read, then the rest of `from` until its end,
// the interpreter stops reading, or `stop` becomes readable (the interpreter has ended).
void feed(base::Fd to, int from, std::string prefix, int stop) {
  if (!writeAll(to.Get(), prefix)) return;
  std::string buf(kCopyChunk, '\0');
  for (;;) {
    pollfd fds[2] = {{from, POLLIN, 0}, {stop, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents != 0) return;
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0 || !writeAll(to.Get(), std::string_view(buf.data(), static_cast<size_t>(n)))) return;
  }
}

// SIGINT and SIGQUIT reach the interpreter from the terminal; the shim waits for it instead of
// ending first. Restored when the wait is over.
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGINT, &ign, &oldInt_);
    ::sigaction(SIGQUIT, &ign, &oldQuit_);
  }
  ~IgnoreTerminalSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
  IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kNotStarted;
  }
  if (WIFSIGNALED(status)) return kSignalBase + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kNotStarted;
}

}  // namespace

std::vector<FileID> ownCopies() {
  std::vector<FileID> out;
  if (auto self = identity("/proc/self/exe")) out.push_back(*self);
  if (auto exe = identity(paths::Executable())) out.push_back(*exe);
  std::string bin = paths::BinDir();
  if (DIR* d = ::opendir(bin.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (auto id = identity(bin + "/" + name)) out.push_back(*id);
    }
    ::closedir(d);
  }
  return out;
}

std::optional<std::string> findPython(std::string_view pathList, const std::vector<FileID>& skip) {
  for (const std::string& dir : base::SplitN(pathList, ":", 0)) {
    if (dir.empty() || dir[0] != '/') continue;  // relative to the caller's working folder
    for (const char* name : {"python3", "python"}) {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::access(candidate.c_str(), X_OK) != 0) continue;
      FileID id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
      if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
      return candidate;
    }
  }
  return std::nullopt;
}

int realPython(std::span<const std::string> args, const PythonStdio& io,
               const std::optional<std::string>& prefix) {
  auto python = findPython(base::Getenv("PATH"), ownCopies());
  if (!python) {
    (void)writeAll(io.err, kNotFound);
    return kNotStarted;
  }

  std::vector<std::string> argv{*python};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  base::Fd readEnd, writeEnd, stopRead, stopWrite;
  if (prefix) {
    int p[2], s[2];
    if (::pipe2(p, O_CLOEXEC) != 0 || ::pipe2(s, O_CLOEXEC) != 0) {
      (void)writeAll(io.err, "python3: " + std::string(::strerror(errno)) + "\n");
      return kNotStarted;
    }
    readEnd = base::Fd(p[0]);
    writeEnd = base::Fd(p[1]);
    stopRead = base::Fd(s[0]);
    stopWrite = base::Fd(s[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int in = prefix ? readEnd.Get() : io.in;
  if (in != 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (io.out != 1) posix_spawn_file_actions_adddup2(&actions, io.out, 1);
  if (io.err != 2) posix_spawn_file_actions_adddup2(&actions, io.err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  IgnoreTerminalSignals quiet;
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, python->c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    (void)writeAll(io.err, "python3: " + *python + ": " + std::string(::strerror(rc)) + "\n");
    return kNotStarted;
  }
  if (!prefix) return waitFor(pid);

  readEnd.Reset();
  base::IgnoreSigpipe();  // an interpreter that stops reading fails the feed's write
  std::jthread writer(feed, std::move(writeEnd), io.in, *prefix, stopRead.Get());
  int status = waitFor(pid);
  (void)writeAll(stopWrite.Get(), "x");
  writer.join();
  return status;
}

}  // namespace halvorn::shims
