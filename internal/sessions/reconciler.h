// Keeps the records in step with the pane host: lists its windows and their agents and dialogs
// outside the store's lock, then matches the records to them and adopts agents started by hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "sessions/panelink.h"
#include "sessions/sessions.h"
#include "sessions/store.h"

namespace halvorn::sessions {

class Reconciler {
 public:
  Reconciler(const std::string& hostID, PaneLink& panes, Store& store)
      : hostID_(hostID), panes_(panes), store_(store) {}

  // The pane host's visible windows.
  base::Result<std::vector<Window>> ListWindows();
  // Copies of the records and the last picture, refreshed first when older than 500 ms.
  Picture Snapshot();
  // The same picture, shared instead of copied.
  SharedPicture SharedSnapshot();

 private:
  // Refreshes when the picture is too old. Callers that find a refresh under way wait for it
  // rather than asking the pane host the same questions beside it.
  void refreshWhenStale();
  void refresh();
  std::map<int64_t, AgentProc> agentsPerWindow(const std::vector<Window>& windows);
  std::map<int64_t, bool> promptsPerWindow(const std::vector<Window>& windows,
                                           const std::map<int64_t, AgentProc>& agents);
  // Gives each window an agent runs in without a session a record, once the window carries
  // its id.
  void adopt(const Seen& seen);

  const std::string& hostID_;
  PaneLink& panes_;
  Store& store_;

  std::mutex refreshMu_;  // guards the two below; held alone, never over a refresh
  std::condition_variable refreshed_;
  bool refreshing_ = false;
  uint64_t refreshes_ = 0;  // refreshes finished
};

}  // namespace halvorn::sessions
