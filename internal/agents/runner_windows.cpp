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
#include "agents/runner_platform.h"
#include "base/context.h"
#include "base/env.h"
#include "base/strings.h"
#include "base/tempdir.h"
#include "base/win32.h"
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

}  // namespace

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
  auto job = winutil::Job::Start(installerCommand(run, out));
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

std::vector<std::string> installerShell() {
  return {powerShell(), "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass"};
}

std::vector<std::string> commandArgs(std::string_view command) {
  return {"-Command", std::string(kQuietProgress) + std::string(command)};
}

std::vector<std::string> scriptArgs(const std::string& path) {
  // A PowerShell single-quoted string doubles its quotes (a user name such as O'Brien).
  std::string quoted = "'" + base::ReplaceAll(path, "'", "''") + "'";
  return {"-Command", std::string(kQuietProgress) + "& " + quoted};
}

ScriptFolder::ScriptFolder() {
  if (auto dir = base::MakeTempDir("halvorn-installer-")) path_ = *dir;
}

ScriptFolder::~ScriptFolder() {
  if (!path_.empty()) base::RemoveTree(path_);
}

std::string ScriptFolder::ScriptPath() const { return path_ + "\\install.ps1"; }

}  // namespace halvorn::agents
