#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agents/lines.h"
#include "agents/runner.h"
#include "agents/runner_platform.h"
#include "base/context.h"
#include "winutil/winutil.h"

namespace halvorn::agents {
namespace {

// How often the reader looks whether it was told to stop.
constexpr int kReaderPollMs = 100;
constexpr std::size_t kReadChunk = 64u << 10;

// Reads the installer's pipe into progress lines until its end, or until stopped.
class PipeReader {
 public:
  PipeReader(int fd, const Progress& progress)
      : fd_(fd), split_(progress), thread_([this] { run(); }) {}
  ~PipeReader() {
    stop_ = true;
    thread_.join();
  }

  // Waits at most `grace` for the end of the output.
  void WaitForEnd(std::chrono::nanoseconds grace) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, grace, [this] { return ended_; });
  }

 private:
  void run() {
    std::string buf(kReadChunk, '\0');
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      int n = ::poll(&p, 1, kReaderPollMs);
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      ssize_t got = ::read(fd_, buf.data(), buf.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      split_.Feed(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    }
    split_.Finish();
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  const int fd_;
  LineSplitter split_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // guards ended_
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace

base::Status writeScript(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + path, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(base::ErrnoError("write " + path, err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return base::Fail(base::ErrnoError("close " + path, errno));
  return {};
}

bool runInstaller(const InstallerRun& run, std::chrono::nanoseconds limit,
                  const Progress& progress) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    progress("Couldn't start the installer: " + base::ErrnoError("pipe", errno).Message());
    return false;
  }
  auto job = winutil::Job::Start(installerCommand(run, fds[1]));
  ::close(fds[1]);
  if (!job) {
    ::close(fds[0]);
    progress("Couldn't start the installer: " + job.error().Message());
    return false;
  }
  bool ok = false;
  {
    PipeReader reader(fds[0], progress);
    auto code = (*job)->Wait(base::Context::Background().WithTimeout(limit));
    ok = code && *code == 0;
    // Whatever the installer left running goes with it, so nothing keeps the pipe open.
    (void)(*job)->Close();
    reader.WaitForEnd(kDrainGrace);
  }
  ::close(fds[0]);
  return ok;
}

std::vector<std::string> installerShell() {
  auto shell = hostexec::FindShell();
  return {shell ? shell->Bash : "/bin/bash", "--noprofile", "--norc"};
}

std::vector<std::string> commandArgs(std::string_view command) {
  return {"-c", std::string(command)};
}

std::vector<std::string> scriptArgs(const std::string& path) { return {path}; }

ScriptFolder::ScriptFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  std::string tmpl = base + "/halvorn-installer-XXXXXX";
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

ScriptFolder::~ScriptFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string ScriptFolder::ScriptPath() const { return path_ + "/install.sh"; }

}  // namespace halvorn::agents
