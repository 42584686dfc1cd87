#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/env.h"
#include "base/fspath.h"
#include "logx/logx.h"
#include "panes/life/hostlife.h"
#include "panes/wire/server.h"
#include "paths/paths.h"

namespace halvorn::panes {

// Waits for a stop signal and closes the listener on the first; blocks until then or until the
// watch ends.
struct StopSignalWatch::State {
  StopSignalWait wait;
  std::thread thread;
};

StopSignalWatch::StopSignalWatch(base::Listener& l) : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get(), &l] {
    if (const char* word = s->wait.Wait()) {
      logx::Printf("panes: {}: shutting down", word);
      l.Close();
    }
  });
}

StopSignalWatch::~StopSignalWatch() {
  state_->wait.Wake();
  state_->thread.join();
}

int runHost(const std::function<std::unique_ptr<ServedHost>()>& make) {
  limitHeapArenas();
  StopSignalWatch::prepare();
  if (auto s = paths::Ensure(); !s) {
    std::fprintf(stderr, "panehost: %s\n", s.error().Message().c_str());
    return 1;
  }
  std::string sock = paths::PanesSocket();
  if (hello(sock)) return 0;
  auto release = lockFile(paths::in({"panes.lock"}));
  if (!release) return 0;
  if (hello(sock)) {
    (*release)();
    return 0;
  }
  std::error_code ec;
  std::filesystem::remove(base::FsPath(sock), ec);
  auto listener = base::Listener::ListenUnix(sock);
  if (!listener) {
    logx::Printf("panes: listen {}: {}", sock, listener.error());
    (*release)();
    return 1;
  }
  holdOwnExecutable(paths::Executable());
  auto host = make();
  logx::Printf("panes: pane host v{} (pid {}) listening on {}", protocolVersion, base::OwnPID(),
               sock);
  {
    StopSignalWatch signals(*listener);
    Server server(host->client(), [&] { return host->windowCount(); });
    server.Serve(*listener);
    int64_t windows = host->windowCount();
    host->close();
    listener->Close();
    std::filesystem::remove(base::FsPath(sock), ec);
    server.CloseConnections();
    // Waits for the windows' exit handling, so the exit line is the last one.
    host.reset();
    logx::Printf("panes: pane host exiting ({} windows closed)", windows);
  }
  (*release)();
  return 0;
}

}  // namespace halvorn::panes
