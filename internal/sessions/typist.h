// Guarded typing into pane-host windows: one lock per window index, held from a paste to the
// last Enter (or over a keys request), so two requests never interleave their keystrokes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sessions/panelink.h"
#include "sessions/typing.h"

namespace halvorn::sessions {

class Typist {
 public:
  explicit Typist(PaneLink& panes) : panes_(panes) {}

  // The route's typing: a marker, or "" when the paste or the first Enter failed.
  std::string TypeRoute(const PaneTarget& target, const std::string& text);
  // Waits up to `patience` for no dialog, pastes and, when asked, presses Enter. With
  // `expectSession`, the window must still belong to that session before the paste and Enter.
  std::string TypeWithPatience(int64_t index, const std::string& text, typing::Millis patience,
                               bool pressEnter,
                               const std::optional<std::string>& expectSession = std::nullopt);
  std::string Type(int64_t index, const std::string& text,
                   const std::optional<std::string>& expectSession = std::nullopt);
  // One key at a time, a pause after each; with `expectSession`, stops once the window no
  // longer belongs to that session.
  void SendKeys(int64_t index, const std::vector<std::string>& keys,
                const std::optional<std::string>& expectSession = std::nullopt);
  // The target's window index and "" when it passes; else -1 or the index, and the refusal.
  std::pair<int64_t, std::string> GuardTarget(const PaneTarget& target);
  // The agent in a window: a foreground agent process first, else any; "" when none.
  std::string ForegroundAgent(int64_t index);
  // Whether the window still carries the session's id; true without one.
  bool BelongsTo(int64_t index, const std::optional<std::string>& expectSession);
  // Replaces the clock and the sleeps of typing.
  void SetPacer(Pacer pacer);

 private:
  // The outcome of guarding a typing target.
  struct Guarded {
    int64_t Index = -1;
    // The pane host never reuses window ids, so a later guard that finds another id at the
    // same index has found another window.
    std::string WindowID;
    std::string Refusal;  // "" when the target passed
  };
  Guarded guard(const PaneTarget& target);
  // One capture of the window serves both the dialog check and the baseline that shows whether
  // what follows changed the screen.
  struct Look {
    std::string Text;   // "" when the screen could not be read
    bool Menu = false;  // a dialog is open
  };
  Look look(int64_t index);
  bool menuOpen(int64_t index);
  std::shared_ptr<std::mutex> windowLock(int64_t index);
  std::string typeUnderLock(int64_t index, const std::string& text, bool pressEnter,
                            const std::optional<std::string>& expectSession,
                            const std::string& baseline);
  std::string typeRouteUnderLock(const PaneTarget& target, const Guarded& g,
                                 const std::string& text);
  std::string confirmedEnter(const PaneTarget& target, const Guarded& g, std::string baseline);
  void settle(int64_t index);
  std::string screenText(int64_t index);
  base::Status paste(int64_t index, const std::string& text);
  base::Status pressKey(int64_t index, const std::string& key);
  std::string heldByDialog(int64_t index);
  Pacer pacer();

  PaneLink& panes_;
  std::mutex mu_;  // guards pacer_ and windowLocks_; never held while a window's lock is taken
  Pacer pacer_ = Pacer::Real();
  // Each window's typing lock: one request types into a window at a time.
  std::map<int64_t, std::shared_ptr<std::mutex>> windowLocks_;
};

}  // namespace halvorn::sessions
