#include "daemon/daemon.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "agents/agents.h"
#include "agents/login.h"
#include "base/env.h"
#include "base/fspath.h"
#include "base/socket.h"
#include "base/tasks.h"
#include "control/api.h"
#include "control/control.h"
#include "ctlclient/ctlclient.h"
#include "daemon/halvorn_api.h"
#include "daemon/quit.h"
#include "daemon/remote.h"
#include "daemon/serve_lock.h"
#include "daemon/stop_signals.h"
#include "hooks/hooks.h"
#include "hostexec/hostexec.h"
#include "hostexec/vms/interactive.h"
#include "logx/logx.h"
#include "panes/life/lifecycle.h"
#include "panes/wire/socketclient.h"
#include "paths/paths.h"
#include "sessions/sessions.h"

namespace halvorn::daemon {
namespace {

using namespace std::chrono_literals;

// The build's version, as the version role prints it.
constexpr std::string_view kVersion = HALVORN_VERSION;

// How long shutdown waits for requests in flight, so that a quit request gets its reply.
constexpr auto kDrainLimit = 2s;
// The engine's picture of the pane host is refreshed this often even when nobody asks.
constexpr auto kSnapshotEvery = 5s;

// Inherited from a coding-agent session; the agents the daemon starts must not see them.
constexpr std::array kInheritedAgentVariables{
    "CLAUDECODE",
    "CLAUDE_PID",
    "CLAUDE_EFFORT",
    "CLAUDE_CODE_CHILD_SESSION",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_TUI_JUST_SWITCHED",
    "CLAUDE_CODE_MESSAGING_SOCKET",
    "CLAUDE_CODE_MESSAGING_TOKEN",
    "CLAUDE_CODE_SESSION_ATTENDED",
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_EXECPATH",
    "CLAUDE_CODE_SSE_PORT",
};

#if defined(__x86_64__)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#else
constexpr std::string_view kArch = "unknown";
#endif

void writeStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// One daemon's life. Start-up steps are members called in order by Run; a service that joins
// the daemon adds its step at its place in that order, and its stop at its place in shutdown.
class Daemon {
 public:
  explicit Daemon(const Program& program) : program_(program) {}

  int Run() {
    BlockStopSignals();
    base::IgnoreSigpipe();
    if (!prepareDataFolder()) return 1;
    if (anotherDaemonRuns()) {
      writeStderr("serve: Tandrel Halvorn is already running\n");
      return 0;
    }
    dropInheritedAgentVariables();
    logStart();
    program_.InstallBinaries();
    writeBashEnv();
    writeHookSettings();
    findShell();
    setTerminalStarter();
    ensurePaneHost();
    startUpgradeWatcher();
    buildEngine();
    agents::SetConnectPanes(panes::Connect);
    startAgentScan();
    if (!listenOnControlSocket()) return leave(1);
    startBranchLoop();
    startSnapshotTicker();
    startRemoteServices();
    startUpdateLoop();
    waitForStop();
    return shutdown();
  }

 private:
  bool prepareDataFolder() {
    if (auto st = paths::Ensure(); !st) {
      writeStderr("serve: " + st.error().Message() + "\n");
      return false;
    }
    return true;
  }

  // True when another serve holds the data folder's lock or a daemon answers /health. The lock
  // settles two serve started together, before either listens.
  bool anotherDaemonRuns() {
    auto lock = ServeLock::Take(paths::in({"serve.lock"}));
    if (!lock) {
      logx::Printf("serve: lock: {}", lock.error());
    } else if (!*lock) {
      return true;
    } else {
      lock_ = std::move(**lock);
    }
    return ctlclient::Healthy();
  }

  // Before any thread starts: the environment is not safe to change beside readers.
  void dropInheritedAgentVariables() {
    for (const char* name : kInheritedAgentVariables) base::Unsetenv(name);
  }

  void logStart() {
    logx::Printf("serve: tandrel-halvorn {} starting ({}/{}, data {})", kVersion, control::kHostOS,
                 kArch, paths::DataDir());
  }

  void writeBashEnv() {
    if (auto st = hostexec::WriteBashEnv(); !st) logx::Printf("serve: bash-env: {}", st.error());
  }

  void findShell() {
    if (auto shell = hostexec::FindShell()) {
      logx::Printf("serve: shell {}", shell->Bash);
    } else {
      logx::Printf(
          "serve: no bash found — install Git for Windows (winget install --id Git.Git -e)");
    }
  }

  // Interactive exec requests get their new terminals from the daemon's terminal starter.
  void setTerminalStarter() {
    hostexec::SetOpenTerminal(
        [start = program_.StartTerminal](
            const std::string& command, const hostexec::EnvList& env, const std::string& dir,
            int64_t cols, int64_t rows) -> base::Result<std::unique_ptr<hostexec::Terminal>> {
          auto p =
              start(command, env, dir, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows));
          if (!p) return base::Fail(p.error());
          return hostexec::AdoptProcess(std::move(*p));
        });
  }

  void writeHookSettings() {
    if (auto st = hooks::WriteSettings(); !st) {
      logx::Printf("serve: claude settings: {}", st.error());
    }
  }

  // A probe may take its whole time limit and cannot be cut short, so the scan is never waited
  // for: a daemon that leaves while it runs ends at once (see leave), and its probes end with
  // their jobs.
  void startAgentScan() {
    tasks_.GoUnwaited([done = scanDone_]() mutable {
      agents::Scan();
      done.Close();
    });
  }

  // The exit code, or the process's end right here while work that cannot be cut short still
  // runs (the agent scan's probes, an install, a verb's git or typing): joining it would hold
  // the exit for its whole time limit, and running the destructors under it would pull its
  // state away.
  int leave(int code) {
    if (!scanDone_.Closed() || agents::Working() || (engine_ && engine_->BackgroundRunning())) {
      std::fflush(nullptr);
      ::_exit(code);
    }
    return code;
  }

  // Windows live in the pane host; the daemon only makes sure one runs and never waits on it.
  void ensurePaneHost() {
    if (auto c = panes::EnsureHost()) {
      (void)(*c)->Close();
    } else {
      logx::Printf("serve: pane host: {}", c.error());
    }
  }

  void startUpgradeWatcher() {
    tasks_.Go([stop = tasks_.Stopping()] { panes::WatchIdleUpgrade(stop); });
  }

  void buildEngine() { engine_ = std::make_shared<sessions::Engine>(panes::Connect); }

  // Keeps the session records in step with the windows between requests; the first refresh
  // comes one period after the start.
  void startSnapshotTicker() {
    tasks_.Go([engine = engine_, stop = tasks_.Stopping()] {
      while (!stop.WaitFor(kSnapshotEvery)) engine->SharedSnapshot();
    });
  }

  void startBranchLoop() {
    tasks_.Go([engine = engine_, stop = tasks_.Stopping()] { engine->BranchLoop(stop); });
  }

  void startRemoteServices() {
    remote_ = startRemote(engine_);
    api_->SetKeys(remote_->keys);
    halvorn_ = std::make_shared<HalvornAPI>(engine_, remote_, QuitChannel());
    api_->SetHalvorn(halvorn_);
  }

  void startUpdateLoop() {
    tasks_.Go([h = halvorn_, stop = tasks_.Stopping()] { h->updateLoop(stop); });
  }

  bool listenOnControlSocket() {
    api_ = std::make_unique<control::API>(engine_, panes::Connect);
    server_ = std::make_unique<control::Server>(
        [api = api_.get()](control::Request& req) { return api->Route(req); });
    if (auto st = server_->Listen(paths::ControlSocket()); !st) {
      logx::Printf("serve: control: {}", st.error());
      return false;
    }
    return true;
  }

  void waitForStop() {
    std::string sig = WaitForStop(QuitChannel());
    if (sig.empty()) {
      logx::Printf("serve: quit requested — stopping (agents keep running in the pane host)");
    } else {
      logx::Printf("serve: {} — stopping", sig);
    }
  }

  int shutdown() {
    // The stop signal: the upgrade watcher, the branch loop, the snapshot ticker and the update
    // loop end and are joined before the remote services stop; the agent scan is left to leave.
    tasks_.Stop();
    if (remote_) remote_->stop();
    server_->Close();
    (void)server_->WaitIdle(kDrainLimit);
    // What is still served past the drain is cut off: its sockets are shut down and joined.
    server_->Stop();
    std::error_code ec;
    std::filesystem::remove(base::FsPath(paths::ControlSocket()), ec);
    agents::StopSignInWatchers();
    return leave(0);
  }

  const Program& program_;
  std::optional<ServeLock> lock_;
  std::shared_ptr<sessions::Engine> engine_;
  std::unique_ptr<control::API> api_;
  std::unique_ptr<control::Server> server_;
  std::shared_ptr<Remote> remote_;
  std::shared_ptr<HalvornAPI> halvorn_;
  base::Signal scanDone_;
  // The daemon's loops and the agent scan. Last, so that its threads end before what they use.
  base::TaskGroup tasks_;
};

}  // namespace

int Serve(const Program& program) {
  Daemon daemon(program);
  return daemon.Run();
}

}  // namespace halvorn::daemon
