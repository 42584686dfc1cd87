// The session engine: the daemon's memory of coding-agent sessions, kept in sessions.json and
// in step with the pane host's windows; it starts agents in new windows with their wiring.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "hooks/hooks.h"
#include "panes/client.h"
#include "sessions/bodies.h"
#include "sessions/records.h"

namespace halvorn::sessions {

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
  friend bool operator==(const Window&, const Window&) = default;
};

// The agent process found in a window.
struct AgentProc {
  std::string Tool;
  int64_t PID = 0;
  base::SysTime StartedAt{};
  friend bool operator==(const AgentProc&, const AgentProc&) = default;
};

// One consistent picture: the records and what the last refresh saw of the pane host.
struct Picture {
  std::vector<Session> Sessions;
  std::vector<Window> Windows;
  std::map<int64_t, AgentProc> Agents;  // by window index, only windows where an agent runs
  std::map<int64_t, bool> Prompts;      // by window index: the agent waits on a dialog
  bool PanesUp = false;
};

// One picture every reader shares until the next change, and the number of that change: two
// equal numbers from one engine mean the same picture.
struct SharedPicture {
  std::shared_ptr<const Picture> Pic;
  uint64_t Generation = 0;
};

// The names of the visible sub-folders of a virtual folder in natural order; [] on failure.
std::vector<std::string> Folders(std::string_view folder);
// The natural order: case-insensitive, digit runs as numbers, ties by the names' bytes.
bool NaturalLess(std::string_view a, std::string_view b);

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
  void Put(const sessions::Session& s);
  // The pane host's visible windows, asked afresh.
  base::Result<std::vector<Window>> ListWindows();
  // Copies of the records and the last picture, refreshed first when older than 500 ms.
  Picture Snapshot();
  // The same picture, shared instead of copied.
  SharedPicture SharedSnapshot();
  // A tab action: "new" opens a shell window, "close" and "select" act on the index when there
  // is one. Their failures are logged once each, never returned; an unknown action is a 400.
  base::Status Tab(const TabBody& b);

  // --- starting agents
  struct Started {
    std::string ID;
    int64_t Window = 0;
  };
  base::Result<Started> Start(const StartBody& b);
  // A shell window in the home folder that no session owns.
  base::Status NewShell();

  // --- guarded typing
  // The route's typing: a marker, or "" when the paste or the first Enter failed.
  std::string TypeRoute(const PaneTarget& target, const std::string& text);

  // --- per-session verbs
  // Carries out `verb` on the session `id`: the reply object, or an engine error.
  base::Result<base::Json> Command(std::string_view id, std::string_view verb,
                                   const VerbBody& body);
  // The end of the session's transcript, at most kTranscriptTail bytes; none when not found.
  std::optional<std::string> Transcript(std::string_view id);
  // The same end read in kTranscriptPiece pieces: `length` gets its size, then `sink` each piece
  // (false from it stops); false when no transcript is found.
  bool TranscriptTail(std::string_view id, const TailLength& length, const TailSink& sink);
  // Whether background tasks still run; WaitBackground waits until none does.
  bool BackgroundRunning();
  void WaitBackground();

  // --- branch sessions
  base::Result<Started> OpenBranch(const WorktreeOpenBody& b);
  void DiscardWorktree(const WorktreeDiscardBody& b);
  // The same on a task of the engine's own, so the caller need not wait for git.
  void DiscardWorktreeLater(const WorktreeDiscardBody& b);
  // Ticks every kBranchTick until `stop` closes: merges watched until they land, branches
  // probed.
  void BranchLoop(const base::Signal& stop);

  // --- host-API handlers
  // A hook report: the window's status, transcript and agent conversation; a report whose
  // pane is not the window's changes nothing.
  void Hook(const hooks::Report& r);
  // The formatted transcript piece `chunk` asks for of the window `ref` names; "" when nothing
  // was found.
  std::string TranscriptChunk(const WindowRef& ref, const ChunkBody& chunk);
  // The window's screen, or its history, as the screen route answers it.
  base::Result<base::Json> ScreenRoute(const ScreenBody& b);

 private:
  friend Parts& PartsOf(Engine& e);
  const std::unique_ptr<Parts> parts_;
};

}  // namespace halvorn::sessions
