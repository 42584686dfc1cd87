#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "logx/logx.h"
#include "panes/life/hostlife.h"
#include "panes/wire/server.h"
#include "paths/paths.h"

namespace halvorn::panes {

namespace {

const char* signalWord(int sig) { return sig == SIGINT ? "interrupt" : "terminated"; }

// Waits for SIGINT or SIGTERM (blocked in every thread) and closes the listener on the first.
class signalWatch {
 public:
  explicit signalWatch(base::Listener& l) : thread_([this, &l] { run(l); }) {}
  ~signalWatch() {
    done_ = true;
    thread_.join();
  }

 private:
  void run(base::Listener& l) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    timespec tick{0, 200 * 1000 * 1000};
    while (!done_) {
      int sig = ::sigtimedwait(&set, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM) {
        logx::Printf("panes: {}: shutting down", signalWord(sig));
        l.Close();
        return;
      }
    }
  }
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

int runHost(const std::function<std::unique_ptr<servedHost>()>& make) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGHUP, SIG_IGN);
  base::IgnoreSigpipe();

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
  ::unlink(sock.c_str());
  auto listener = base::Listener::ListenUnix(sock);
  if (!listener) {
    logx::Printf("panes: listen {}: {}", sock, listener.error());
    (*release)();
    return 1;
  }
  holdOwnExecutable(paths::Executable());
  auto host = make();
  logx::Printf("panes: pane host v{} (pid {}) listening on {}", protocolVersion, ::getpid(), sock);
  {
    signalWatch signals(*listener);
    Server server(host->client(), [&] { return host->windowCount(); });
    server.Serve(*listener);
    int64_t windows = host->windowCount();
    host->close();
    listener->Close();
    ::unlink(sock.c_str());
    server.CloseConnections();
    // Waits for the windows' exit handling, so the exit line is the last one.
    host.reset();
    logx::Printf("panes: pane host exiting ({} windows closed)", windows);
  }
  (*release)();
  return 0;
}

}  // namespace halvorn::panes
