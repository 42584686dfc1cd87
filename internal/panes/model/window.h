// The host's record of one window and of one attached client.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "panes/model/host.h"
#include "panes/model/inputwatch.h"
#include "panes/model/queues.h"
#include "pty/pty.h"
#include "term/term.h"

namespace halvorn::panes {

// Sizes applied to a window, at creation and later, stay within 1..kMaxWindowSize.
inline constexpr int64_t kMaxWindowSize = 10000;

struct HostClient {
  int64_t id = 0;
  std::shared_ptr<HostWindow> w;
  // Guarded by the window lock:
  int64_t cols = 0;
  int64_t rows = 0;
  bool passive = false;
  base::SysTime activity{};
  bool closed = false;
  // Set at creation:
  std::string session;
  std::shared_ptr<OutQueue> q = std::make_shared<OutQueue>();
};

struct HostWindow {
  HostWindow(Host* host, int cols, int rows, int histMax) : h(host), t(cols, rows, histMax) {}

  Host* h;
  int64_t index = 0, id = 0, pane = 0;
  std::string name, launchCwd, argv0;
  bool hidden = false, keepOnExit = false;
  std::unique_ptr<pty::Process> proc;
  base::Signal pumpDone;
  base::Signal exited;
  std::unique_ptr<InputQueue> in;
  // The clients' connections the reader takes input from; null where it cannot.
  std::unique_ptr<InputWatch> watch = newInputWatch();
  std::string tty() const { return "/dev/pty/tandrel-" + std::to_string(pane); }

  std::mutex mu;  // guards everything below
  term::Term t;
  OptionMap options;
  std::vector<std::shared_ptr<HostClient>> clients;
  int64_t cols = 0, rows = 0;
  bool manual = false;
  bool alive = true;
  int64_t exitCode = 0;
  bool killed = false;

  std::thread pump, waiter;
  std::atomic<bool> finished{false};  // the exit task has done everything

  void recomputeSize();
  void recomputeSizeLocked();
  void setSizeLocked(int64_t cols, int64_t rows);
};

int64_t clampSize(int64_t v);

}  // namespace halvorn::panes
