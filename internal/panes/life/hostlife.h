// The pieces of the pane host's lifecycle, each with the paths it works on given explicitly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/socket.h"
#include "panes/client.h"
#include "panes/life/lifecycle.h"

namespace halvorn::panes {

// Holds an exclusive lock on the first byte of `path` (created 0600) without waiting; the
// returned function releases it. The lock dies with the process.
base::Result<std::function<void()>> lockFile(const std::string& path);

// Keeps a shared lock on the running program's own file for the process's life, so the copy
// cleaner never removes a copy that a pane host still runs from.
void holdOwnExecutable(const std::string& exe);

// The 32-bit FNV-1a hash.
uint32_t fnv1a32(std::string_view data);

// The start of every versioned copy's file name.
inline constexpr std::string_view kCopyPrefix = "panehost-v";

// The copy's file name for an executable of this size and modification time.
std::string copyName(int64_t size, int64_t mtimeNanos);

// The path to start the pane host from: the versioned copy of `exe` in `binDir`, written when
// missing (through ".tmp", synced before the rename); other copies that no running pane host
// holds are removed. Falls back to `exe` itself on any failure.
std::string hostExecutable(const std::string& exe, const std::string& binDir);

// Starts `path panehost` detached: a new session, standard streams on /dev/null, not waited for.
base::Status spawnHost(const std::string& path);

// Asks the pane host at `socketPath` who it is (2 s to connect, 5 s in all).
base::Result<HelloInfo> hello(const std::string& socketPath);

// The model the panehost command serves.
class ServedHost {
 public:
  virtual ~ServedHost() = default;
  virtual Client& client() = 0;
  virtual int64_t windowCount() = 0;
  // Kills every window.
  virtual void close() = 0;
};

// The panehost command with the model `make` creates once the lock is held.
int runHost(const std::function<std::unique_ptr<ServedHost>()>& make);

// Before any thread starts: every window's threads allocate from a few shared heap arenas, so
// the memory one window frees serves the others instead of staying with its own thread.
void limitHeapArenas();

// The pane host's stop signals: interrupt and terminate (console control events on Windows).
// The first one logs "panes: <word>: shutting down" and closes the listener.
class StopSignalWatch {
 public:
  // Before any thread starts: the signals are taken by the watcher alone, hang-ups and broken
  // pipes do not end the process.
  static void prepare();
  explicit StopSignalWatch(base::Listener& listener);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A wait for the first stop signal, taken as prepare() set it up, that another thread can end:
// the watcher blocks until either happens instead of waking to look.
class StopSignalWait {
 public:
  StopSignalWait();
  ~StopSignalWait();
  StopSignalWait(const StopSignalWait&) = delete;
  StopSignalWait& operator=(const StopSignalWait&) = delete;

  // The signal's word ("interrupt", "terminated"), or null once Wake was called.
  const char* Wait();
  void Wake();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sends "shutdown" on the socket client at `socketPath`.
base::Status stopHostAt(const std::string& socketPath, bool force);

// One look of the upgrade watcher: true when it should look again later.
bool upgradeStep(const std::function<base::Result<HostFacts>()>& info,
                 const std::function<void()>& replace);

}  // namespace halvorn::panes
