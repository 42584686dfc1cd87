// Target resolution: what "-t" names ("%3", "@1", "tandrel:2.0", "=name", "+", ...) in the
// view's windows, and which window the caller sits in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "panes/client.h"
#include "paths/paths.h"
#include "shims/tmux/command.h"
#include "shims/tmux/paneview.h"

namespace halvorn::shims {

// The one session the shim emulates.
inline constexpr std::string_view kSessionName = "tandrel";
// The session name an attached viewer's client reads.
inline constexpr std::string_view kViewerPrefix = "view-";
// The option a scratch session's windows carry its name in.
inline constexpr std::string_view kScratchOption = "@tandrel_scratch";
// Whether `w` is a window of the scratch session `name`.
bool carriesScratch(const panes::Window& w, std::string_view name);

enum class LookupKind { pane = 0, window = 1, session = 2 };

// The result of resolving a target: whether it named the session, the window, and the error
// (a window may come back together with an error about its pane part).
struct FindResult {
  bool session = false;
  const panes::Window* win = nullptr;
  std::optional<base::Error> err;
};

class TargetResolver {
 public:
  // `env` is read on every call, so it may be replaced after construction.
  TargetResolver(PaneView& view, const paths::EnvLookup& env) : view_(view), env_(env) {}

  // The caller's window (TMUX_PANE, then TANDREL_WINDOW), else the session's current one.
  const panes::Window* current();
  // The active visible window, else the first.
  const panes::Window* sessionCurrent();
  FindResult find(std::string_view target, LookupKind kind);
  base::Result<const panes::Window*> findWindow(std::string_view spec,
                                                std::span<const panes::Window> list);
  // The window -t names; none only for a session target naming no window.
  base::Result<std::optional<panes::Window>> target(const CommandArgs& a, LookupKind kind);
  // The scope -t names for display-message: a target that cannot be found still gives the
  // session (or nothing); only a missing server fails.
  base::Result<FormatScope> targetCanFail(const CommandArgs& a);
  // The target in the form the pane host resolves alone, for an operation to carry: when the
  // host finds a window it is the one find() gives; when it finds none, find() gives the error.
  // None for the targets only find() reads.
  std::optional<panes::WindowTarget> hostTarget(std::string_view target, LookupKind kind);

 private:
  // The session a target's session part names: the emulated one or a scratch session (the
  // windows carrying its name as @tandrel_scratch).
  struct SessionRef {
    bool ok = false;
    std::string scratch;  // empty for the emulated session
  };
  SessionRef sessionName(std::string_view text, bool exact);
  const panes::Window* ownWindow();
  // Whether TMUX_PANE or TANDREL_WINDOW names the caller's window, so that "current" is not
  // simply the session's.
  bool callerNamed();
  const panes::Window* sessionWindow(const SessionRef& s);
  FindResult resolveWindowPart(std::string_view rest, LookupKind kind, const SessionRef& s);

  PaneView& view_;
  const paths::EnvLookup& env_;
};

}  // namespace halvorn::shims
