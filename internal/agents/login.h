// Signing a coding agent in: its own sign-in command runs in a hidden pane-host window whose
// screen is read twice a second for the sign-in link and device code, with one state record
// per agent that callers poll. A code the user pastes back is typed into that window.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "panes/client.h"

namespace halvorn::agents {

// A failure a caller answers with its HTTP status: 501 (no sign-in for the agent), 400 (bad
// code, nothing under way) or 500 (pane host unreachable, typing failed).
struct LoginError {
  int Status = 0;
  std::string Message;

  const std::string& what() const { return Message; }
};

// Each returns the agent's sign-in state: {"tool", "phase", "needsPaste", "startedAt", and
// "url", "code", "message" when set}, or {"tool", "phase": "idle"} before any sign-in.

// Starts the agent's sign-in, or returns the one under way. Start-up failures are a "failed"
// state, not an error; the error is only the 501 of an agent without a sign-in.
std::expected<base::Json, LoginError> StartLogin(std::string_view id);
base::Json LoginState(std::string_view id);
// Types the code and Enter into the sign-in window.
std::expected<base::Json, LoginError> SubmitCode(std::string_view id, std::string_view code);
// Ends a sign-in under way as failed with `message` (empty: "The sign-in was cancelled.").
void Cancel(std::string_view id, std::string_view message);

// Screen text without control sequences and carriage returns.
std::string Plain(std::string_view captured);
// The first sign-in link on the screen that is not to this machine; "" when none.
std::string Link(std::string_view plain);
// The device code: the link's user_code, else the first code-shaped text; "" when none.
std::string UserCode(std::string_view plain, std::string_view link);
// The last line with something on it other than "^D"; "" when none.
std::string LastLine(std::string_view plain);

// How the sign-in reaches the pane host; unset, every sign-in fails with "no pane host.".
using PaneConnector = std::function<base::Result<std::unique_ptr<panes::Client>>()>;
void SetConnectPanes(PaneConnector connect);
// Stops and joins the watchers of the sign-ins under way, leaving their windows to the sign-in
// programs: for the daemon's shutdown.
void StopSignInWatchers();

}  // namespace halvorn::agents
