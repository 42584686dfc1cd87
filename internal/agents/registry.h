// The package's process-wide state and the work behind Scan and Install, as an object so that
// tests run it with their own tables and limits.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/catalogue.h"
#include "base/error.h"
#include "base/json.h"
#include "base/tasks.h"

namespace halvorn::agents {

using namespace std::chrono_literals;

struct Limits {
  // A --version answer is awaited this long; a program that hangs still counts as installed.
  std::chrono::nanoseconds probe = 15s;
  // An installer runs at most this long before its whole process tree is killed.
  std::chrono::nanoseconds install = 15min;
};

class Registry {
 public:
  explicit Registry(Limits limits = {}) : limits_(limits) {}
  // Waits for the install batch and background scans still running.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  PhaseTable Scan();
  PhaseTable Phases();
  bool IsKnownMissing(std::string_view id);
  std::string Log(std::string_view id);
  base::Json InstallState();
  base::Status Install(const std::vector<std::string>& ids);
  // True while an install batch or a background scan runs.
  bool Working();

  // One agent's detection: unavailable, missing, or installed with its version.
  Phase Detect(std::string_view id);

 private:
  void installBatch(std::vector<Spec> rows);
  void installOne(const Spec& row);
  void startBackgroundScan();

  const Limits limits_;
  // The install lock: guards phases_, logs_, busy_ and scanned_ (batch_ is only touched by the
  // caller that set busy_); never held while a program runs.
  std::mutex mu_;
  PhaseTable phases_;
  std::map<std::string, std::string> logs_;
  bool busy_ = false;
  bool scanned_ = false;
  std::thread batch_;
  // Background scans, joined by the destructor.
  base::TaskGroup background_;
};

// The registry behind the package's functions; never destroyed, so the process's exit never
// waits for an installer.
Registry& defaultRegistry();

}  // namespace halvorn::agents
