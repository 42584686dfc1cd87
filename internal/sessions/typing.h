// Guarded typing: the caller's description of the window it means, the markers that say what
// became of the text, and the screen tests that keep Enter out of dialogs and completion lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "panes/client.h"
#include "sessions/bodies.h"

namespace halvorn::sessions {

inline constexpr std::string_view kTypeOK = "TANDREL_TYPE_OK";
inline constexpr std::string_view kTypeHeld = "TANDREL_TYPE_HELD";
inline constexpr std::string_view kTypeUnconfirmed = "TANDREL_TYPE_UNCONFIRMED";
inline constexpr std::string_view kTypeRefusedIdentity = "TANDREL_TYPE_REFUSED identity";
inline constexpr std::string_view kTypeRefusedAgent = "TANDREL_TYPE_REFUSED agent";
inline constexpr std::string_view kTypeRefusedShell = "TANDREL_TYPE_REFUSED shell";
inline constexpr std::string_view kTypeRefusedGone = "TANDREL_TYPE_REFUSED gone";
inline constexpr std::string_view kTypeRefused = "TANDREL_TYPE_REFUSED";

// The index of the window `t` names among `windows` (visible ones, in index order), or -1. A
// "_0" of the wrong JSON type, or an unknown ref key, names no window.
int64_t resolveTarget(const std::vector<panes::Window>& windows, const PaneTarget& t);

// A dialog or menu in the last 30 lines of a screen text.
bool MenuOpen(std::string_view screen);

// The text with one blank appended when its last word would leave a completion list open
// (a path, a mention or a variable after other words); else unchanged.
std::string CompletionSafe(std::string_view text);

// Line ends as line feeds: CR LF and lone CR become LF.
std::string normalizeLineEnds(std::string_view text);

// The typing schedule.
namespace typing {
using Millis = std::chrono::milliseconds;
// How often a dialog is looked at again while text waits to be typed.
inline constexpr Millis kDialogPoll = Millis{3000};
// How long the verbs' typing waits for a dialog to close.
inline constexpr Millis kVerbPatience = Millis{600000};
// After a paste, before looking for the text on screen.
inline constexpr Millis kPasteShowDelay = Millis{600};
inline constexpr int kPasteShowLooks = 12;
inline constexpr Millis kPasteShowPause = Millis{250};
// The route's settling after a paste: a first look, then looks until two agree.
inline constexpr Millis kSettleFirst = Millis{500};
inline constexpr int kSettleLooks = 15;
inline constexpr Millis kSettlePause = Millis{400};
// Looks for a visible effect of Enter, per Enter; a second Enter gets as many again.
inline constexpr int kEnterLooks = 8;
inline constexpr Millis kEnterPause = Millis{300};
// A shell gets its line before Enter with this pause between them.
inline constexpr Millis kShellPause = Millis{1000};
// The keys verb leaves this much time after each key.
inline constexpr Millis kKeyPause = Millis{300};
// The screen lines a dialog is looked for in.
inline constexpr size_t kMenuLines = 30;
}  // namespace typing

// The clock and the sleeps of typing, replaceable so tests run without waiting.
struct Pacer {
  std::function<void(typing::Millis)> Sleep;
  std::function<std::chrono::steady_clock::time_point()> Now;
  // The real ones: a thread sleep and the steady clock.
  static Pacer Real();
};

}  // namespace halvorn::sessions
