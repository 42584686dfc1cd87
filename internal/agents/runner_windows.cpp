#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agents/lines.h"
#include "agents/runner.h"
#include "base/context.h"
#include "base/env.h"
#include "base/strings.h"
#include "base/tempdir.h"
#include "base/win32.h"
#include "logx/logx.h"
#include "updater/https.h"
#include "updater/sha256.h"
#include "winutil/winutil.h"

namespace halvorn::agents {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 64u << 10;
// How often a reader still blocked after the stop is cancelled again.
constexpr auto kCancelRetry = 10ms;
constexpr std::string_view kQuietProgress = "$ProgressPreference = 'SilentlyContinue'; ";

// Reads the installer's pipe into progress lines until its end, or until stopped.
class PipeReader {
 public:
  PipeReader(HANDLE pipe, const Progress& progress)
      : pipe_(pipe), split_(progress), ended_(done_.get_future().share()), thread_([this] {
          id_.store(GetCurrentThreadId());
          run();
        }) {}
  ~PipeReader() {
    // A descendant outside the job may still hold the pipe: the blocked read is cancelled.
    stop_ = true;
    while (ended_.wait_for(kCancelRetry) != std::future_status::ready) {
      base::Handle t(OpenThread(THREAD_TERMINATE, FALSE, id_.load()));
      if (t.Valid()) CancelSynchronousIo(t.Get());
    }
    thread_.join();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Waits at most `grace` for the end of the output.
  void WaitForEnd(std::chrono::nanoseconds grace) { ended_.wait_for(grace); }

 private:
  void run() {
    std::string buf(kReadChunk, '\0');
    while (!stop_) {
      DWORD got = 0;
      if (!ReadFile(pipe_, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) || got == 0) {
        break;
      }
      split_.Feed(std::string_view(buf.data(), got));
    }
    split_.Finish();
    done_.set_value();
  }

  const HANDLE pipe_;
  LineSplitter split_;
  std::atomic<bool> stop_{false};
  std::atomic<DWORD> id_{0};
  std::promise<void> done_;
  std::shared_future<void> ended_;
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
    if (auto dir = base::MakeTempDir("halvorn-installer-")) path_ = *dir;
  }
  ~ScriptFolder() {
    if (!path_.empty()) base::RemoveTree(path_);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

base::Status writeScript(const std::string& path, std::string_view bytes) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Fail(base::LastError("open " + path));
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(h.Get(), bytes.data(), want, &n, nullptr)) {
      return base::Fail(base::LastError("write " + path));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

// The system's Windows PowerShell, else the name for the system to resolve.
std::string powerShell() {
  std::string root = base::Getenv("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  std::string path = root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  DWORD attrs = GetFileAttributesW(base::Wide(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return path;
  auto found = base::FindProgram("powershell.exe");
  return found ? *found : "powershell.exe";
}

std::vector<std::string> powerShellArgs() {
  return {powerShell(), "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass"};
}

}  // namespace

bool runInstaller(const InstallerRun& run, std::chrono::nanoseconds limit,
                  const Progress& progress) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    progress("Couldn't start the installer: " + base::LastError("pipe").Message());
    return false;
  }
  base::Handle reading(readEnd);
  int out = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
  if (out < 0) {
    CloseHandle(writeEnd);
    progress("Couldn't start the installer: " + base::Error("pipe: no descriptor").Message());
    return false;
  }
  winutil::Command cmd;
  cmd.Path = run.Argv.empty() ? "" : run.Argv.front();
  cmd.Argv = run.Argv;
  cmd.Env = run.Env;
  cmd.Dir = run.Dir;
  cmd.Stdout = out;
  cmd.Stderr = out;
  auto job = winutil::Job::Start(cmd);
  _close(out);
  if (!job) {
    progress("Couldn't start the installer: " + job.error().Message());
    return false;
  }
  PipeReader reader(reading.Get(), progress);
  auto code = (*job)->Wait(base::Context::Background().WithTimeout(limit));
  bool ok = code && *code == 0;
  // Whatever the installer left running goes with it, so nothing keeps the pipe open.
  (void)(*job)->Close();
  reader.WaitForEnd(kDrainGrace);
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
  std::vector<std::string> argv = powerShellArgs();
  if (installer.ScriptURL.empty()) {
    argv.insert(argv.end(),
                {"-Command", std::string(kQuietProgress) + std::string(installer.Command)});
    return runInstaller(InstallerRun{argv, env, dir}, limit, progress);
  }
  // The script is fetched here rather than by PowerShell's own download, so its address is
  // checked as https, the certificate verified and its digest logged before it runs.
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
  if (folder.Path().empty()) {
    progress("Couldn't start the installer: no private temporary folder");
    return false;
  }
  std::string path = folder.Path() + "\\install.ps1";
  if (auto st = writeScript(path, *script); !st) {
    progress("Couldn't start the installer: " + st.error().Message());
    return false;
  }
  // A PowerShell single-quoted string doubles its quotes (a user name such as O'Brien).
  std::string quoted = "'" + base::ReplaceAll(path, "'", "''") + "'";
  argv.insert(argv.end(), {"-Command", std::string(kQuietProgress) + "& " + quoted});
  return runInstaller(InstallerRun{argv, env, dir}, limit, progress);
}

}  // namespace halvorn::agents
