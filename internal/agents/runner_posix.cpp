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
#include "base/context.h"
#include "logx/logx.h"
#include "updater/https.h"
#include "updater/sha256.h"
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
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

// Collects a script's body, refusing a status other than 200 and anything past the limit.
class ScriptSink : public updater::BodySink {
 public:
  explicit ScriptSink(std::string url) : url_(std::move(url)) {}
  base::Status Begin(long status, long long) override {
    if (status != 200) return base::Failf("Get {}: status {}", url_, status);
    return {};
  }
  base::Status Write(std::string_view data) override {
    if (body_.size() + data.size() > kScriptLimit) {
      return base::Failf("Get {}: install script larger than {} bytes", url_, kScriptLimit);
    }
    body_.append(data);
    return {};
  }
  std::string Take() { return std::move(body_); }

 private:
  std::string url_;
  std::string body_;
};

// A private folder for one script, removed with everything in it.
class ScriptFolder {
 public:
  ScriptFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    std::string tmpl = base + "/halvorn-installer-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScriptFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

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

std::string bashPath() {
  auto shell = hostexec::FindShell();
  return shell ? shell->Bash : "/bin/bash";
}

}  // namespace

bool runInstaller(const InstallerRun& run, std::chrono::nanoseconds limit,
                  const Progress& progress) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    progress("Couldn't start the installer: " + base::ErrnoError("pipe", errno).Message());
    return false;
  }
  winutil::Command cmd;
  cmd.Path = run.Argv.empty() ? "" : run.Argv.front();
  cmd.Argv = run.Argv;
  cmd.Env = run.Env;
  cmd.Dir = run.Dir;
  cmd.Stdout = fds[1];
  cmd.Stderr = fds[1];
  auto job = winutil::Job::Start(cmd);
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

base::Result<std::string> fetchScript(const std::string& url, const std::string& caFile) {
  ScriptSink sink(url);
  auto ctx = base::Context::Background().WithTimeout(kScriptFetchLimit);
  if (auto st = updater::HttpsGet(ctx, url, caFile, sink); !st) return base::Fail(st.error());
  return sink.Take();
}

bool runRowInstaller(const Installer& installer, const std::string& caFile,
                     const hostexec::EnvList& env, const std::string& dir,
                     std::chrono::nanoseconds limit, const Progress& progress) {
  std::string bash = bashPath();
  if (installer.ScriptURL.empty()) {
    return runInstaller(
        InstallerRun{
            {bash, "--noprofile", "--norc", "-c", std::string(installer.Command)}, env, dir},
        limit, progress);
  }
  std::string url(installer.ScriptURL);
  auto script = fetchScript(url, caFile);
  if (!script) {
    progress("Couldn't download the installer: " + script.error().Message());
    return false;
  }
  updater::Sha256 digest;
  digest.Update(*script);
  logx::Printf("agents: {} install script {} ({} bytes, sha256 {})", installer.ID, url,
               script->size(), digest.HexDigest());
  ScriptFolder folder;
  std::string path = folder.Path() + "/install.sh";
  if (folder.Path().empty()) {
    progress("Couldn't start the installer: no private temporary folder");
    return false;
  }
  if (auto st = writeScript(path, *script); !st) {
    progress("Couldn't start the installer: " + st.error().Message());
    return false;
  }
  return runInstaller(InstallerRun{{bash, "--noprofile", "--norc", path}, env, dir}, limit,
                      progress);
}

}  // namespace halvorn::agents
