#include <thread>

#include "logx/logx.h"
#include "sessions/agenttool.h"
#include "sessions/typist.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {

Pacer Pacer::Real() {
  return Pacer{[](typing::Millis d) { std::this_thread::sleep_for(d); },
               [] { return std::chrono::steady_clock::now(); }};
}

void Typist::SetPacer(Pacer p) {
  std::lock_guard lock(mu_);
  pacer_ = std::move(p);
}

Pacer Typist::pacer() {
  std::lock_guard lock(mu_);
  return pacer_;
}

std::shared_ptr<std::mutex> Typist::windowLock(int64_t index) {
  std::lock_guard lock(mu_);
  auto& m = windowLocks_[index];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

std::string Typist::screenText(int64_t index) { return panes_.Capture(index).value_or(""); }

Typist::Look Typist::look(int64_t index) {
  auto text = panes_.Capture(index);
  if (!text) return {};
  const bool menu = sessions::MenuOpen(*text);
  return {std::move(*text), menu};
}

bool Typist::menuOpen(int64_t index) { return look(index).Menu; }

base::Status Typist::paste(int64_t index, const std::string& text) {
  return panes_.With([&](panes::Client& c) { return c.Paste(index, text, true, true); });
}

base::Status Typist::pressKey(int64_t index, const std::string& key) {
  return panes_.With([&](panes::Client& c) { return c.SendKeys(index, {key}, false); });
}

bool Typist::BelongsTo(int64_t index, const std::optional<std::string>& expectSession) {
  if (!expectSession) return true;
  const std::string want = ParseUUID(*expectSession);
  if (want.empty()) return false;
  auto w = panes_.GetBrief(index);
  return w && ParseUUID(windowOption(*w, "@tandrel_session")) == want;
}

std::string Typist::heldByDialog(int64_t index) {
  logx::Printf("panes: a dialog stayed open in window {} — message not typed", index);
  return std::string(kTypeHeld);
}

std::string Typist::TypeWithPatience(int64_t index, const std::string& text,
                                     typing::Millis patience, bool pressEnter,
                                     const std::optional<std::string>& expectSession) {
  const Pacer p = pacer();
  const auto deadline = p.Now() + patience;
  auto lock = windowLock(index);
  for (;;) {
    // The dialog polls run without the window's lock, so other requests may type meanwhile;
    // with the lock taken, the screen is looked at again.
    if (!menuOpen(index)) {
      std::lock_guard held(*lock);
      if (Look now = look(index); !now.Menu) {
        return typeUnderLock(index, text, pressEnter, expectSession, now.Text);
      }
    }
    if (p.Now() >= deadline) return heldByDialog(index);
    p.Sleep(typing::kDialogPoll);
  }
}

std::string Typist::Type(int64_t index, const std::string& text,
                         const std::optional<std::string>& expectSession) {
  return TypeWithPatience(index, text, typing::kVerbPatience, true, expectSession);
}

std::string Typist::typeUnderLock(int64_t index, const std::string& text, bool pressEnter,
                                  const std::optional<std::string>& expectSession,
                                  const std::string& baseline) {
  const Pacer p = pacer();
  const std::string typed = normalizeLineEnds(vpath::Default().MapTextToReal(text));
  if (!BelongsTo(index, expectSession)) return std::string(kTypeRefusedGone);
  if (base::Status st = paste(index, typed); !st) {
    logx::Printf("panes: couldn't paste the message into window {} — not typed: {}", index,
                 st.error());
    return std::string(kTypeRefused);
  }
  if (!pressEnter) return std::string(kTypeOK);
  // Give the text time to show, so Enter does not overtake the paste.
  p.Sleep(typing::kPasteShowDelay);
  std::optional<std::string> shown;
  for (int i = 0; i < typing::kPasteShowLooks; ++i) {
    auto now = panes_.Capture(index);
    if (now && *now != baseline) {
      shown = std::move(now);
      break;
    }
    if (!now) break;
    p.Sleep(typing::kPasteShowPause);
  }
  // The screen that showed the text is the one to look for a dialog on.
  if (shown ? sessions::MenuOpen(*shown) : menuOpen(index)) {
    logx::Printf("panes: a dialog opened in window {} before Enter — not submitted", index);
    return std::string(kTypeHeld);
  }
  if (!BelongsTo(index, expectSession)) return std::string(kTypeRefusedGone);
  if (!pressKey(index, "Enter")) return std::string(kTypeRefused);
  return std::string(kTypeOK);
}

void Typist::settle(int64_t index) {
  const Pacer p = pacer();
  p.Sleep(typing::kSettleFirst);
  std::string previous = screenText(index);
  for (int i = 0; i < typing::kSettleLooks; ++i) {
    p.Sleep(typing::kSettlePause);
    std::string now = screenText(index);
    if (now == previous) return;
    previous = std::move(now);
  }
}

std::string Typist::confirmedEnter(const PaneTarget& target, const Guarded& g,
                                   std::string baseline) {
  const Pacer p = pacer();
  auto changedAfterEnter = [&](const std::string& baseline) {
    for (int i = 0; i < typing::kEnterLooks; ++i) {
      p.Sleep(typing::kEnterPause);
      if (screenText(g.Index) != baseline) return true;
    }
    return false;
  };
  if (!pressKey(g.Index, "Enter")) return "";
  if (changedAfterEnter(baseline)) return std::string(kTypeOK);
  // Nothing moved: a second Enter only into the same window with no dialog on it.
  Guarded again = guard(target);
  if (!again.Refusal.empty() || again.WindowID != g.WindowID) {
    return std::string(kTypeUnconfirmed);
  }
  Look now = look(g.Index);
  if (now.Menu) return std::string(kTypeUnconfirmed);
  baseline = std::move(now.Text);
  if (!pressKey(g.Index, "Enter")) return std::string(kTypeUnconfirmed);
  if (changedAfterEnter(baseline)) return std::string(kTypeOK);
  return std::string(kTypeUnconfirmed);
}

std::string Typist::TypeRoute(const PaneTarget& target, const std::string& text) {
  Guarded g = guard(target);
  if (!g.Refusal.empty()) return g.Refusal;
  auto lock = windowLock(g.Index);
  std::lock_guard held(*lock);
  return typeRouteUnderLock(target, g, text);
}

std::string Typist::typeRouteUnderLock(const PaneTarget& target, const Guarded& g,
                                       const std::string& text) {
  const Pacer p = pacer();
  // A later guard must find the same window, not another one given the same index.
  auto reguard = [&]() -> std::string {
    Guarded again = guard(target);
    if (!again.Refusal.empty()) return again.Refusal;
    if (again.Index != g.Index || again.WindowID != g.WindowID) {
      return std::string(kTypeRefusedGone);
    }
    return "";
  };
  // Typing with no patience: a dialog holds the text at once.
  if (target.WantsShell()) {
    Look now = look(g.Index);
    if (now.Menu) {
      (void)heldByDialog(g.Index);
      return "";
    }
    if (typeUnderLock(g.Index, normalizeLineEnds(text), false, std::nullopt, now.Text) != kTypeOK) {
      return "";
    }
    p.Sleep(typing::kShellPause);
    if (std::string refusal = reguard(); !refusal.empty()) return refusal;
    if (!pressKey(g.Index, "Enter")) return "";
    return std::string(kTypeOK);
  }
  Look before = look(g.Index);
  if (before.Menu) return std::string(kTypeHeld);
  if (typeUnderLock(g.Index, CompletionSafe(text), false, std::nullopt, before.Text) != kTypeOK) {
    return "";
  }
  settle(g.Index);
  if (std::string refusal = reguard(); !refusal.empty()) return refusal;
  Look settled = look(g.Index);
  if (settled.Menu) return std::string(kTypeHeld);
  return confirmedEnter(target, g, std::move(settled.Text));
}

void Typist::SendKeys(int64_t index, const std::vector<std::string>& keys,
                      const std::optional<std::string>& expectSession) {
  const Pacer p = pacer();
  auto lock = windowLock(index);
  std::lock_guard held(*lock);
  for (const auto& key : keys) {
    if (!BelongsTo(index, expectSession)) return;
    (void)pressKey(index, key);
    p.Sleep(typing::kKeyPause);
  }
}

Typist::Guarded Typist::guard(const PaneTarget& target) {
  const auto windows = panes_.ListBrief();
  const int64_t index = windows ? resolveTarget(*windows, target) : -1;
  if (index < 0) return {-1, "", std::string(kTypeRefusedGone)};
  const panes::Window* w = nullptr;
  for (const auto& candidate : *windows) {
    if (candidate.Index == index) w = &candidate;
  }
  Guarded g{index, w->ID, ""};
  if (target.ExpectWindowID && *target.ExpectWindowID != w->ID) {
    g.Refusal = kTypeRefusedIdentity;
    return g;
  }
  if (target.ExpectWorktree && *target.ExpectWorktree != windowOption(*w, "@worktree")) {
    g.Refusal = kTypeRefusedIdentity;
    return g;
  }
  if (target.ExpectDisplay) {
    const std::string display = windowOption(*w, "@display");
    if (!display.empty() && display != *target.ExpectDisplay &&
        !(target.ExpectDisplayAlt && display == *target.ExpectDisplayAlt)) {
      g.Refusal = kTypeRefusedIdentity;
      return g;
    }
  }
  const bool agent = !ForegroundAgent(index).empty();
  if (target.WantsShell() && agent) g.Refusal = kTypeRefusedAgent;
  if (!target.WantsShell() && !agent) g.Refusal = kTypeRefusedShell;
  return g;
}

std::pair<int64_t, std::string> Typist::GuardTarget(const PaneTarget& target) {
  Guarded g = guard(target);
  return {g.Index, g.Refusal};
}

std::string Typist::ForegroundAgent(int64_t index) {
  const std::vector<panes::Proc> procs = panes_.ProcTable();
  for (bool foregroundOnly : {true, false}) {
    for (const auto& p : procs) {
      if (p.Window != index || (foregroundOnly && !p.Foreground)) continue;
      if (std::string tool = AgentTool(p.Args); !tool.empty()) return tool;
    }
  }
  return "";
}

}  // namespace halvorn::sessions
