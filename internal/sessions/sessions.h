// The session engine: the daemon's memory of coding-agent sessions, kept in sessions.json and
// in step with the pane host's windows; it starts agents in new windows with their wiring.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/login.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "panes/client.h"
#include "sessions/records.h"
#include "sessions/typing.h"

namespace halvorn::sessions {

// The agent ids, in table order.
inline constexpr std::array<std::string_view, 5> kTools{"claude", "codex", "grok", "kimi", "omp"};
bool KnownTool(std::string_view tool);

// A pane-host window as the engine sees it, its options decoded.
struct Window {
  int64_t Index = 0;
  std::string Name;
  std::string Display;  // @display
  std::string Cwd;      // virtual path; the real one when it has no virtual form
  std::string PaneID;
  int64_t PID = 0;
  Time StartedAt{};
  bool Alive = false;
  std::optional<int64_t> ExitCode;
  bool Active = false;
  std::string Status;     // @tandrel_status
  std::string SessionID;  // @tandrel_session when it is a valid id; else ""
  std::string TranscriptPath;
  std::string AgentSessionID;
  std::string Worktree;
  std::string ParentBranch;
  std::string RootRepo;

  // Display when set, else Name.
  const std::string& Title() const { return Display.empty() ? Name : Display; }
};

// The agent process found in a window.
struct AgentProc {
  std::string Tool;
  int64_t PID = 0;
  base::SysTime StartedAt{};
};

// One consistent picture: the records and what the last refresh saw of the pane host.
struct Picture {
  std::vector<Session> Sessions;
  std::vector<Window> Windows;
  std::map<int64_t, AgentProc> Agents;  // by window index, only windows where an agent runs
  std::map<int64_t, bool> Prompts;      // by window index: the agent waits on a dialog
  bool PanesUp = false;
};

// The agent id a command line runs, or "".
std::string AgentTool(std::string_view commandLine);

// "Claude in app": the tool with its first letter upper-cased and the folder's last element.
std::string DefaultTitle(std::string_view tool, std::string_view folder);
// The message's first line, trimmed and cut to 60 characters; DefaultTitle when it is empty.
std::string Title(std::string_view message, std::string_view tool, std::string_view folder);

// The names of the visible sub-folders of a virtual folder in natural order; [] on failure.
std::vector<std::string> Folders(std::string_view folder);
// The natural order: case-insensitive, digit runs as numbers, ties by the names' bytes.
bool NaturalLess(std::string_view a, std::string_view b);

// Approval levels: "ask", "auto" or "full", one per agent in the settings store.
std::string approvalsLevel(std::string_view tool);
// {"claude": level, ...} for the five agents, in table order.
base::Json Approvals();
base::Status SetApprovals(std::string_view tool, std::string_view level);
std::vector<std::string> ApprovalFlags(std::string_view tool);
std::vector<std::pair<std::string, std::string>> CodexOverrides();
// The "-c" flags that give Codex the delegation MCP server and its approvals level.
std::vector<std::string> CodexMCPFlags();

// The folder git clones `url` into, or the 400 error for an address that is not one to clone.
base::Result<std::string> CloneFolder(std::string_view url);

// The verbs' message asking an agent to address review comments.
std::string ReviewMessage(const std::vector<ReviewComment>& comments);
// A sign-in failure as an engine error with its status; one without an HTTP status is a 500.
std::optional<base::Error> loginErr(const std::optional<agents::LoginError>& err);
// The coding agent's project folder name for a folder: ASCII letters and digits kept, every
// other character "-", one beyond U+FFFF "--".
std::string ClaudeProjectDir(std::string_view folder);
// The value of the window's option `name`; "" when it is unset.
std::string windowOption(const panes::Window& w, const char* name);
// The most recently modified non-folder entry of `folder` whose name ends with `suffix` (the
// earlier name wins a tie), joined with the folder; "" when none or the folder is unreadable.
std::string newest(const std::string& folder, std::string_view suffix);

// How often the branch loop wakes.
inline constexpr std::chrono::seconds kBranchTick{5};
// The most of a transcript's end the transcript route returns, and the reads it is made of.
inline constexpr uint64_t kTranscriptTail = 24ull << 20;
inline constexpr size_t kTranscriptPiece = 1u << 20;
// A transcript tail read in pieces: its length first, then each piece (false stops the read).
using TailLength = std::function<void(uint64_t)>;
using TailSink = std::function<bool(std::string_view)>;

struct Parts;

// The session engine: a facade over its parts (parts.h), each with one job and one lock.
class Engine {
 public:
  using Connect = std::function<base::Result<std::unique_ptr<panes::Client>>()>;
  using ClientPtr = std::shared_ptr<panes::Client>;

  // Reads host-id and sessions.json from the data folder; never fails.
  explicit Engine(Connect connect);
  // Waits for the background tasks the verbs started.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The machine's host id; never changes.
  const std::string HostID;

  // --- records and windows
  // A copy of the record with this id (trimmed and upper-cased first).
  std::optional<sessions::Session> Session(std::string_view id);
  // Replaces every record with the same id, or appends; saves; the next Snapshot refreshes.
  void put(const sessions::Session& s);
  // Copies of the records and the last picture, refreshed first when older than 500 ms.
  Picture Snapshot();
  base::Status killWindow(int64_t index);
  base::Status SelectWindow(int64_t index);
  // Logs `line` the first time it is seen, so a repeating failure fills no log.
  void logOnce(const std::string& line);

  // --- starting agents
  struct Started {
    std::string ID;
    int64_t Window = 0;
  };
  base::Result<Started> Start(std::string_view tool, std::string_view folder,
                              std::string_view cloneURL, std::string_view message,
                              const std::vector<base::Json>& attachments,
                              const std::vector<std::string>& extraArgs);
  // A shell window in the home folder that no session owns.
  base::Status NewShell();

  // --- guarded typing
  // The route's typing: a marker, or "" when the paste or the first Enter failed.
  std::string TypeRoute(const PaneTarget& target, const std::string& text);

  // --- per-session verbs
  // Carries out `verb` on the session `id`: the reply object, or an engine error.
  base::Result<base::Json> Command(std::string_view id, std::string_view verb,
                                   const base::Json& body);
  // The end of the session's transcript, at most kTranscriptTail bytes; none when not found.
  std::optional<std::string> Transcript(std::string_view id);
  // The same end read in kTranscriptPiece pieces: `length` gets its size, then `sink` each piece
  // (false from it stops); false when no transcript is found.
  bool TranscriptTail(std::string_view id, const TailLength& length, const TailSink& sink);
  // Runs fn on a task of its own; the engine waits for it before it goes.
  void background(std::function<void()> fn);
  // Whether background tasks still run; WaitBackground waits until none does.
  bool BackgroundRunning();
  void WaitBackground();

  // --- branch sessions
  base::Result<Started> OpenBranch(std::string_view folder, std::string_view branch,
                                   std::string_view parentBranch, std::string_view repository,
                                   std::string_view tool, std::string_view display);
  void DiscardWorktree(std::string_view repository, std::string_view branch,
                       std::string_view sessionID);
  // Ticks every kBranchTick until `stop` closes: merges watched until they land, branches
  // probed.
  void BranchLoop(const base::Signal& stop);

  // --- host-API handlers
  // A hook report: the window's status, transcript and agent conversation; a report whose
  // pane is not the window's changes nothing.
  void Hook(int64_t window, const std::string& pane, const std::string& state,
            const std::string& transcript, const std::string& agentSession);
  // The formatted transcript piece a body asks for; "" when nothing was found.
  std::string TranscriptChunk(const base::Json& body);
  // The window's screen, or its history, as the screen route answers it.
  base::Result<base::Json> ScreenRoute(const base::Json& body);

 private:
  friend Parts& PartsOf(Engine& e);
  const std::unique_ptr<Parts> parts_;
};

}  // namespace halvorn::sessions
