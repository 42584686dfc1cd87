// The state of one tmux invocation and everything that reads it: the command list, targets,
// format variables and the format language. Each command's handler is a function in its own
// file, named by its row of the registry (tmux_commands.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "panes/client.h"
#include "paths/paths.h"
#include "shims/stream.h"

namespace re2 {
class RE2;
}

namespace halvorn::shims {

// A failure whose text is the tmux message.
inline base::Error tmuxError(std::string text) { return base::Error(std::move(text)); }
// Fails a command without any message.
extern const base::Error errSilent;

// The user options that are not window options, as tmux-options.json holds them.
struct optStore {
  std::map<std::string, std::string> Session;
  std::map<std::string, std::string> Global;
};

// One parsed command: its canonical name, flags (letter to values in order) and arguments.
struct cmdArgs {
  std::string name;
  std::map<char, std::vector<std::string>> flags;
  std::vector<std::string> args;

  bool has(char flag) const { return flags.contains(flag); }
  // The last value given for `flag`; "" when the flag is absent.
  std::string value(char flag) const;
};

struct tmuxRun;
using cmdHandler = base::Status (*)(tmuxRun& r, const cmdArgs& a);

// A row of the registry of emulated commands.
struct cmdSpec {
  std::string_view name;
  std::string_view flags;  // getopt style: a letter followed by ":" takes a value
  int min = 0;
  int max = 0;  // kAnyArguments: no limit
  cmdHandler run = nullptr;
};
inline constexpr int kAnyArguments = -1;

struct parsedCmd {
  const cmdSpec* spec = nullptr;
  cmdArgs args;
};

// One row of tmux's command vocabulary; `alias` is empty when the command has none.
struct vocabRow {
  std::string_view name;
  std::string_view alias;
};
std::span<const vocabRow> vocabulary();
// Every emulated command, sorted by name.
std::span<const cmdSpec> registry();
const cmdSpec* registryFind(std::string_view name);

std::vector<std::vector<std::string>> splitCommands(std::span<const std::string> words);
base::Result<std::string> findCommand(std::string_view word);
base::Result<cmdArgs> getopt(const cmdSpec& spec, std::span<const std::string> words);

enum class lookupKind { pane = 0, window = 1, session = 2 };

// Where an option command reads and writes.
enum class optScope { window, session, global };

// A window as the formats see it: a copy of the record and its screen, fetched once.
struct winView {
  // Shared with the run's window list when it came from there, so a view costs no copy and
  // outlives invalidate().
  std::shared_ptr<const panes::Window> w;
  tmuxRun* r = nullptr;
  std::optional<panes::Screen> screen;
  bool screenErr = false;

  // The screen, asking the pane host on the first call only; null when it cannot be read.
  const panes::Screen* scr();
};

// What one expansion is about.
struct fmtCtx {
  tmuxRun* r = nullptr;
  std::shared_ptr<winView> win;
  std::optional<panes::ClientInfo> client;
  bool noSess = false;
};

// The result of resolving a target: whether it named the session, the window, and the error
// (a window may come back together with an error about its pane part).
struct findResult {
  bool session = false;
  const panes::Window* win = nullptr;
  std::optional<base::Error> err;
};

// The text of an expansion and whether it completed; an incomplete text is still printed.
struct expansion {
  std::string text;
  bool ok = true;
};

struct fmtMod {
  std::string name;  // one character, or two for the operators "==", "!=", "||", ...
  std::vector<std::string> args;
};

struct modifierList {
  std::vector<fmtMod> mods;
  std::string_view rest;  // the body after the list's ":", or the whole body
  bool present = false;
};

// The session a target's session part names: the emulated one or a scratch session (the
// windows carrying its name as @tandrel_scratch).
struct sessionRef {
  bool ok = false;
  std::string scratch;  // empty for the emulated session
};

struct tmuxRun {
  tmuxRun();
  ~tmuxRun();
  tmuxRun(const tmuxRun&) = delete;
  tmuxRun& operator=(const tmuxRun&) = delete;

  panes::Client* c = nullptr;
  Input* in = nullptr;
  Output* out = nullptr;
  Output* err = nullptr;
  paths::EnvLookup env;
  bool utf8 = true;
  std::string socket = "default";
  std::shared_ptr<const std::vector<panes::Window>> wins;
  std::optional<base::Error> winsErr;
  bool winsOK = false;
  std::vector<panes::ClientInfo> cls;
  bool clsOK = false;
  std::optional<std::string> host;
  std::unique_ptr<optStore> store;
  std::optional<int64_t> attachTo;
  bool attachRO = false;
  std::function<base::SysTime()> now;
  // The environment new windows inherit, as "NAME=value" items.
  std::function<std::vector<std::string>()> environment;

  // Global flags, then the whole command list parsed, then run; the exit status.
  int main(std::span<const std::string> args);

  void printErr(const base::Error& e);
  void println(std::string_view text);
  base::Error noServer() const;
  std::string socketPath() const;
  // Every window, hidden ones included, sorted by index; valid until invalidate().
  base::Result<std::span<const panes::Window>> all();
  // The windows of all() that are not hidden, in the same order.
  base::Result<std::span<const panes::Window* const>> visible();
  base::Result<std::span<const panes::ClientInfo>> clients();
  void invalidate();
  std::string hostname();
  std::string sessionCreated();
  // The store, loaded from its file on first use.
  optStore& optionStore();
  // Applies `change` to the store file under an exclusive lock: the file is read again, changed
  // and replaced before the lock is released, so concurrent runs keep each other's options. An
  // error from `change` leaves the file as it was and is returned.
  base::Status changeStore(const std::function<base::Status(optStore&)>& change);

  base::Result<std::vector<parsedCmd>> parseList(std::span<const std::string> words);
  base::Result<parsedCmd> parseCommand(std::span<const std::string> words);

  const panes::Window* current();
  const panes::Window* sessionCurrent();
  findResult find(std::string_view target, lookupKind kind);
  base::Result<const panes::Window*> findWindow(std::string_view spec,
                                                std::span<const panes::Window> list);
  base::Result<std::optional<panes::Window>> target(const cmdArgs& a, lookupKind kind);
  base::Result<fmtCtx> targetCanFail(const cmdArgs& a);
  // A context for `w` (none allowed), with the session and without a client.
  fmtCtx context(const panes::Window* w);

  std::optional<std::string> lookup(std::string_view name, fmtCtx& ctx);

  // Whether an item passes the command's -f filter in `ctx`.
  bool filterOK(const cmdArgs& a, fmtCtx& ctx);
  // The attached client by its ID, its tty or "/dev/" and its ID.
  base::Result<panes::ClientInfo> findClient(std::string_view name);
  // The window an option command acts on for `scope` (none allowed outside window scope).
  base::Result<const panes::Window*> optTarget(const cmdArgs& a, optScope scope);
  // The full path of the shell new windows run; an error when none is found.
  base::Result<std::string> shellPath();
  base::Result<panes::NewWindowRequest> newWindowRequest(const cmdArgs& a, std::string name);
  // The window a prefix key (a digit, "n" or "p") switches to from `current`; none when the
  // switch does not happen.
  std::optional<int64_t> switchTarget(int64_t current, char key);

  expansion expand1(std::string_view format, fmtCtx& ctx, int depth);
  expansion replace(std::string_view body, fmtCtx& ctx, int depth);
  modifierList buildModifiers(std::string_view body, fmtCtx& ctx, int depth);
  bool matchMod(std::string_view flags, std::string_view pattern, std::string_view subject);
  expansion loop(char kind, std::string_view format, fmtCtx& ctx, int depth);

 private:
  sessionRef sessionName(std::string_view text, bool exact);
  const panes::Window* sessionWindow(const sessionRef& s);
  findResult resolveWindowPart(std::string_view rest, lookupKind kind, const sessionRef& s);
  const re2::RE2* pattern(std::string_view text, bool caseless);
  // Counts `bytes` against the current top-level expansion; false once it is exhausted.
  bool charge(size_t bytes);
  bool exhausted() const;
  std::optional<std::string> substitute(const std::string& v, const fmtMod& m);

  std::vector<const panes::Window*> vis_;
  std::map<std::pair<std::string, bool>, std::unique_ptr<re2::RE2>> patterns_;
  size_t spent_ = 0;  // of the current top-level expansion
};

// Whether the terminal takes UTF-8: forced, inside tmux, or by the locale variables.
bool clientIsUTF8(bool forced, const paths::EnvLookup& env);

// The path of tmux-options.json in the data folder.
std::string optFile();

// Records the first use on this machine of a feature the shim does not have: an empty marker
// file in logs/shim-gaps and one log line when the marker is new. Never fails.
void logUnknown(std::string_view tool, std::string_view arg);
// The marker's file name for `tool` and `arg`.
std::string gapMarkerName(std::string_view tool, std::string_view arg);

// Text utilities of the format language.
// The index of the first wanted character outside nested "#{...}", or -1.
std::ptrdiff_t formatSkip(std::string_view text, std::string_view wanted);
// The parts before and after the first top-level ","; null when there is none.
std::optional<std::pair<std::string_view, std::string_view>> choose(std::string_view text);
// `#{e|op|...:l,r}`: null on failure.
std::optional<std::string> arith(const std::vector<std::string>& args, std::string_view left,
                                 std::string_view right);
std::string quoteShell(std::string_view s);
// The layout string of a window of one pane.
std::string windowLayout(int64_t width, int64_t height, std::string_view paneID);

// The variables the formats know, walked in name order.
std::span<const std::string_view> formatVariableNames();
// The value tmux's built-in option `name` has on this server; null for any other name.
std::optional<std::string_view> optionDefault(std::string_view name);
struct optionDefaultRow {
  std::string_view name;
  std::string_view value;
};
std::span<const optionDefaultRow> optionDefaults();

}  // namespace halvorn::shims
