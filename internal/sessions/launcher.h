// Starts agents and shells in new pane-host windows: the agent's argument list with its
// wiring, staged attachments, and the records of what it started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sessions/panelink.h"
#include "sessions/sessions.h"
#include "sessions/store.h"

namespace halvorn::sessions {

// The folder git clones `url` into, or the 400 error for an address that is not one to clone.
base::Result<std::string> CloneFolder(std::string_view url);

class Launcher {
 public:
  Launcher(const std::string& hostID, PaneLink& panes, Store& store)
      : hostID_(hostID), panes_(panes), store_(store) {}

  base::Result<Engine::Started> Start(const StartBody& b);
  // Saves attachments in the drops folder; their virtual paths.
  std::vector<std::string> Stage(const std::vector<Attachment>& attachments);
  // The agent's argument list: program, wiring, approvals, extra arguments, message.
  // `resume`: none, "" (the latest conversation) or the agent's conversation id.
  base::Result<std::vector<std::string>> Launch(std::string_view tool,
                                                const std::optional<std::string>& message,
                                                const std::optional<std::string>& resume,
                                                std::string_view cloneURL,
                                                const std::vector<std::string>& extraArgs);
  base::Result<int64_t> NewWindow(std::string_view folder, const std::string& name,
                                  const panes::OptionMap& options,
                                  const std::vector<std::string>& argv, const std::string& cmdline);
  // A shell window in the home folder that no session owns.
  base::Status NewShell();
  // Starts the agent of `s` again in a new window: the changes to apply to the record.
  base::Result<Change> Relaunch(const Session& s, const std::optional<std::string>& message,
                                const std::optional<std::string>& resume);
  // The record of an agent just started in window `index`, launching, with its title shown.
  Session Record(const std::string& id, std::string_view tool, const std::string& title,
                 const std::string& cwd, std::string_view message, int64_t index) const;

 private:
  const std::string& hostID_;
  PaneLink& panes_;
  Store& store_;
};

}  // namespace halvorn::sessions
