// The coding agent's hooks: the settings files that make Claude Code call `__hook <event>`, and
// the `__hook` role itself, which reports the agent's state for its window to the daemon, keeps
// the pending-question file of an open question dialog and pins the transcript path.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"

namespace halvorn::hooks {

// The body of POST /halvorn/hook.
struct Report {
  std::int64_t Window = 0;     // the pane-host window index of the agent
  std::string Pane{};          // the pane id; left out when empty
  std::string State{};         // "working", "done", "needsInput" or another event name
  std::string Transcript{};    // the transcript file as a virtual path; left out when empty
  std::string AgentSession{};  // the agent's own session id; left out when empty
};

constexpr auto describe(base::RecordOf<Report>) {
  return base::Record("Report", base::Field("window", &Report::Window),
                      base::Field("pane", &Report::Pane, base::OmitEmpty),
                      base::Field("state", &Report::State),
                      base::Field("transcript", &Report::Transcript, base::OmitEmpty),
                      base::Field("agentSession", &Report::AgentSession, base::OmitEmpty));
}

// Writes claude-settings.json, then claude-mcp.json, into the data folder; the first failure
// is returned and stops the rest.
base::Status WriteSettings();

// The command line of one hook: the program's stable copy, double-quoted with "/" separators,
// then " __hook " and the event.
std::string HookCommand(std::string_view event);

// The `__hook` role: reads the hook's input from `in` and acts on `event`. Always 0, and never
// writes to standard error.
int Run(std::string_view event, std::istream& in);

// The pending-question file in ~/.tandrel for an agent working in the virtual folder `folder`.
std::string PQFile(std::string_view folder);

// Writes ~/.tandrel/transcript-<window>.path for a virtual transcript path; failures are
// ignored.
void PinTranscript(std::int64_t window, std::string_view pane, std::string_view transcript);

}  // namespace halvorn::hooks
