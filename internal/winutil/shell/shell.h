// The tray program's shell operations: message boxes, the clipboard, the single-instance test,
// the URL-scheme and start-at-login entries, and opening a terminal. Each is a thin, stateless
// wrapper over the desktop's own service (Win32 and the registry on Windows; GTK and the XDG
// desktop entries on Linux). None logs or shows anything beyond what it is asked to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace halvorn::winutil {

// Message box flags and answers, with the values Win32 gives them.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// A topmost message box without owner window; returns the pressed button's id. The text is
// shown as it is (never read as a format or as markup). Without a display (Linux) the title
// and text go to standard error and the answer is OK for a plain box, Cancel for a question.
int MessageBox(const std::string& title, const std::string& text, uint32_t flags);

// The clipboard's text. Setting fails for a text holding a NUL character.
base::Status SetClipboard(const std::string& text);
// "" when the clipboard cannot be read or holds no text.
std::string GetClipboard();

// True while no other process of this user holds `name`; the name is then held until this
// process ends (a named mutex on Windows, a lock on $XDG_RUNTIME_DIR/NAME.lock on Linux).
bool SingleInstance(const std::string& name);

// Makes `exe` the handler of links of `scheme`, shown as `displayName`.
base::Status RegisterURLScheme(const std::string& scheme, const std::string& exe,
                               const std::string& displayName);
// Starts `exe` at login under `name`, or stops it; turning off what is off succeeds.
base::Status SetStartAtLogin(const std::string& name, const std::string& exe, bool on);
bool StartsAtLogin(const std::string& name);

// Opens a terminal window titled `title` running `argv` (program first), not waited for. No
// shell ever reads the title or the arguments.
base::Status OpenTerminal(const std::string& title, const std::vector<std::string>& argv);

// Runs `fn` where the desktop's calls must run and returns once it has: on Linux the thread of
// GTK's main loop (right here when no other thread runs it); on Windows, where each window has
// a thread of its own, right here.
void OnUIThread(const std::function<void()>& fn);

// The platform-neutral rules behind the operations above, tested on every platform.

// `text` without control characters (C0, DEL, C1), so that a title a program in a window set
// cannot end an argument or start a sequence.
std::string StripControl(std::string_view text);

// The Linux terminal's argument vector: `terminal` (or "x-terminal-emulator" when empty), "-T",
// the stripped title, "-e" and `argv`.
std::vector<std::string> TerminalArgv(std::string_view terminal, std::string_view title,
                                      const std::vector<std::string>& argv);

// The Windows Terminal command line after the program: "--title", the stripped title, "--" and
// `argv`, every ";" (its command separator) written "\;", quoted as a Windows command line.
std::string WindowsTerminalArgs(std::string_view title, const std::vector<std::string>& argv);

}  // namespace halvorn::winutil
