// The session engine: the daemon's memory of coding-agent sessions, kept in sessions.json and
// in step with the pane host's windows; it starts agents in new windows with their wiring.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/login.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/tasks.h"
#include "panes/client.h"
#include "sessions/records.h"
#include "sessions/typing.h"
#include "worktrees/worktrees.h"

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

// The git work of branch sessions, replaceable so tests run without repositories.
struct GitOps {
  std::function<std::expected<worktrees::Worktree, worktrees::Error>(
      std::string_view folder, std::string_view name, bool init, std::string_view from,
      std::string_view agent)>
      Make;
  std::function<void(std::string_view root, std::string_view branch)> Remove;
  std::function<worktrees::Outcome(std::string_view root, std::string_view branch,
                                   std::string_view target, std::string_view worktree, bool squash)>
      TryMerge;
  std::function<bool(std::string_view root, std::string_view branch, std::string_view target,
                     bool squash)>
      Landed;
  std::function<std::optional<worktrees::Probe>(std::string_view worktree, std::string_view parent)>
      ProbeBranch;
  std::function<std::optional<std::string>(std::string_view root, std::string_view branch)> Tip;
  std::function<bool(std::string_view worktree)> Dirty;
  // The worktrees package's own.
  static GitOps Real();
};

// Branch sessions: how often the loop wakes, how many of its ticks make a probe, and how long
// a merge may take to land before it counts as failed.
inline constexpr std::chrono::seconds kBranchTick{5};
inline constexpr int64_t kProbeEvery = 4;
inline constexpr std::chrono::minutes kMergeTimeout{30};
// The only folders OpenBranch opens as worktrees.
inline constexpr std::string_view kWorktreesFolder = "/home/ubuntu/.tandrel/worktrees/";
// The most of a transcript's end the transcript route returns, and the reads it is made of.
inline constexpr uint64_t kTranscriptTail = 24ull << 20;
inline constexpr size_t kTranscriptPiece = 1u << 20;
// A transcript tail read in pieces: its length first, then each piece (false stops the read).
using TailLength = std::function<void(uint64_t)>;
using TailSink = std::function<bool(std::string_view)>;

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

  // --- store and pane-host access
  // The cached pane-host client, connecting when there is none.
  base::Result<ClientPtr> Panes();
  // Runs fn with the client outside the lock; a transport failure drops the client.
  base::Status withPanes(const std::function<base::Status(panes::Client&)>& fn);
  base::Status setOption(int64_t index, const std::string& name, const std::string& value);
  base::Status killWindow(int64_t index);
  base::Status SelectWindow(int64_t index);
  // The pane host's process table; empty when it cannot be read.
  std::vector<panes::Proc> procTable();
  // A copy of the record with this id (trimmed and upper-cased first).
  std::optional<sessions::Session> Session(std::string_view id);
  // Replaces every record with the same id, or appends; saves; the next Snapshot refreshes.
  void put(const sessions::Session& s);
  // Applies change to the record whose id is exactly `id`; saves when its JSON form changed.
  // The change runs under the lock and must not call back into the engine.
  void update(std::string_view id, const std::function<void(sessions::Session&)>& change);

  // --- windows and reconciliation
  // The pane host's visible windows.
  base::Result<std::vector<Window>> ListWindows();
  // Copies of the records and the last picture, refreshed first when older than 500 ms.
  Picture Snapshot();

  // --- starting agents
  struct Started {
    std::string ID;
    int64_t Window = 0;
  };
  base::Result<Started> Start(std::string_view tool, std::string_view folder,
                              std::string_view cloneURL, std::string_view message,
                              const std::vector<base::Json>& attachments,
                              const std::vector<std::string>& extraArgs);
  // Saves attachments in the drops folder; their virtual paths.
  std::vector<std::string> Stage(const std::vector<base::Json>& attachments);
  // The agent's argument list: program, wiring, approvals, extra arguments, message.
  // `resume`: none, "" (the latest conversation) or the agent's conversation id.
  base::Result<std::vector<std::string>> Launch(std::string_view tool,
                                                const std::optional<std::string>& message,
                                                const std::optional<std::string>& resume,
                                                std::string_view cloneURL,
                                                const std::vector<std::string>& extraArgs);
  base::Result<int64_t> newWindow(std::string_view folder, const std::string& name,
                                  const panes::OptionMap& options,
                                  const std::vector<std::string>& argv, const std::string& cmdline);
  // A shell window in the home folder that no session owns.
  base::Status NewShell();

  // Logs `line` the first time it is seen, so a repeating failure fills no log.
  void logOnce(const std::string& line);

  // --- guarded typing (typing.cpp, guard.cpp)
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
  bool menuOpen(int64_t index);
  // The target's window index and "" when it passes; else -1 or the index, and the refusal.
  std::pair<int64_t, std::string> guardTarget(const PaneTarget& target);
  // The agent in a window: a foreground agent process first, else any; "" when none.
  std::string foregroundAgent(int64_t index);
  // Replaces the clock and the sleeps of typing.
  void setPacer(Pacer pacer);

  // --- per-session verbs (verbs.cpp, review.cpp, transcript.cpp)
  // Carries out `verb` on the session `id`: the reply object, or an engine error.
  base::Result<base::Json> Command(std::string_view id, std::string_view verb,
                                   const base::Json& body);
  // The end of the session's transcript, at most kTranscriptTail bytes; none when not found.
  std::optional<std::string> Transcript(std::string_view id);
  // The same end read in kTranscriptPiece pieces: `length` gets its size, then `sink` each piece
  // (false from it stops); false when no transcript is found.
  bool TranscriptTail(std::string_view id, const TailLength& length, const TailSink& sink);
  // Kills the session's window when it is still the session's own; a failure is ignored.
  void killOwnWindow(const sessions::Session& s);
  // Removes every record with this id and saves.
  void forget(const std::string& id);
  // Starts the agent of `s` again in a new window: the changes to apply to the record.
  base::Result<std::function<void(sessions::Session&)>> relaunch(
      const sessions::Session& s, const std::optional<std::string>& message,
      const std::optional<std::string>& resume);
  // Runs fn on a task of its own; the engine waits for it before it goes.
  void background(std::function<void()> fn);
  // A background "resume" of the session with `message`.
  void backgroundResume(const std::string& id, const std::string& message);
  // Whether background tasks still run; WaitBackground waits until none does.
  bool BackgroundRunning();
  void WaitBackground();

  // --- branch sessions (branches.cpp)
  base::Result<Started> StartWorktree(std::string_view name, std::string_view tool,
                                      std::string_view message, bool initGit,
                                      const sessions::Session& parent, std::string_view base);
  base::Result<Started> OpenBranch(std::string_view folder, std::string_view branch,
                                   std::string_view parentBranch, std::string_view repository,
                                   std::string_view tool, std::string_view display);
  void DiscardWorktree(std::string_view repository, std::string_view branch,
                       std::string_view sessionID);
  // Marks the session's merge as running; merge clears the mark when it ends.
  void mergeStarting(const std::string& id);
  // Merges the branch of `s` (the record as branch-merge left it) into its target.
  void merge(sessions::Session s);
  // The branch of session `id` has landed: the phase, the asking session, the clean-up.
  void landed(const std::string& id);
  // Ticks every kBranchTick until `stop` closes.
  void BranchLoop(const base::Signal& stop);
  // One tick of the loop, numbered from 1: the merge watch, and on every kProbeEvery-th the
  // probes.
  void branchTick(int64_t tick);
  void setGit(GitOps git);
  GitOps git();

  // --- host-API handlers (hostapi.cpp)
  // A hook report: the window's status, transcript and agent conversation; a report whose
  // pane is not the window's changes nothing.
  void Hook(int64_t window, const std::string& pane, const std::string& state,
            const std::string& transcript, const std::string& agentSession);
  struct WindowFor {
    std::optional<sessions::Session> Session;
    panes::Window Window;
    bool Found = false;
  };
  // The window and session a host-API body names by "window" and "session".
  WindowFor windowFor(const base::Json& body);
  struct WindowAgent {
    std::string Tool;
    base::SysTime StartedAt{};
    bool Resumes = false;  // the command line continues an earlier conversation
    bool Found = false;
  };
  // The earliest-started agent process of a window.
  WindowAgent windowAgent(int64_t index);
  // The formatted transcript piece a body asks for; "" when nothing was found.
  std::string TranscriptChunk(const base::Json& body);
  // The window's screen, or its history, as the screen route answers it.
  base::Result<base::Json> ScreenRoute(const base::Json& body);

 private:
  // Writes sessions.json; the lock is held.
  void saveLocked();
  void loadSessions();
  void refresh();
  std::map<int64_t, AgentProc> agentsPerWindow(const std::vector<Window>& windows);
  std::map<int64_t, bool> promptsPerWindow(const std::vector<Window>& windows,
                                           const std::map<int64_t, AgentProc>& agents);
  // Matches the records with the stored picture, taken from a listing begun at `listedAt`, and
  // adopts agents started by hand; saves when anything changed. The lock is held.
  void reconcileLocked(std::chrono::steady_clock::time_point listedAt);

  Connect connect_;
  std::mutex mu_;
  ClientPtr client_;
  std::vector<sessions::Session> sessions_;
  std::vector<Window> lastWindows_;
  std::map<int64_t, AgentProc> lastAgents_;
  std::map<int64_t, bool> lastPrompt_;
  std::chrono::steady_clock::time_point lastRefresh_{};  // the epoch means never
  // When each record was last stored or changed outside reconciliation: a listing begun before
  // that predates the change (a window opened or closed since), so the record waits for the next.
  std::map<std::string, std::chrono::steady_clock::time_point> changedAt_;
  bool panesUp_ = false;

  std::mutex logMu_;
  std::set<std::string> logged_;

  // Typing: one mutex per window index, never the engine lock, held from a paste to the last
  // Enter (or over a keys request), so two requests never interleave their keystrokes.
  struct Guarded;
  Guarded guard(const PaneTarget& target);
  std::shared_ptr<std::mutex> typingLock(int64_t index);
  std::string typeUnderLock(int64_t index, const std::string& text, bool pressEnter,
                            const std::optional<std::string>& expectSession);
  std::string typeRouteUnderLock(const PaneTarget& target, const Guarded& g,
                                 const std::string& text);
  std::string confirmedEnter(const PaneTarget& target, const Guarded& g);
  void settle(int64_t index);
  std::optional<std::string> captureScreen(int64_t index);
  std::string screenText(int64_t index);
  base::Status paste(int64_t index, const std::string& text);
  base::Status pressKey(int64_t index, const std::string& key);
  bool belongsTo(int64_t index, const std::optional<std::string>& expectSession);
  std::string heldByDialog(int64_t index);
  Pacer pacer();

  // What a merge watch compares against: the branch's tip and its own commit count when the
  // merge began (or when a restarted daemon first saw it).
  struct MergeFacts {
    std::optional<std::string> Tip;
    int64_t Own = 0;
  };
  MergeFacts mergeFacts(const sessions::Session& s, const GitOps& g);
  // Whether a landing the watch sees may be believed.
  bool landingCounts(const sessions::Session& s, const GitOps& g);
  void watchMerge(const sessions::Session& s, const GitOps& g);
  void probe(const sessions::Session& s, const GitOps& g);

  std::mutex gitMu_;  // guards git_
  GitOps git_ = GitOps::Real();
  std::mutex branchMu_;  // guards facts_ and merging_
  std::map<std::string, MergeFacts> facts_;
  std::multiset<std::string> merging_;  // one entry per merge task running

  base::TaskGroup tasks_;

  std::mutex pacerMu_;  // guards pacer_
  Pacer pacer_ = Pacer::Real();
  std::mutex typingMu_;  // guards typingLocks_
  std::map<int64_t, std::shared_ptr<std::mutex>> typingLocks_;
};

}  // namespace halvorn::sessions
