// The records the engine takes from its callers: the bodies of the control routes that reach it,
// each described once and decoded where the request arrives, never inside the engine. They are
// read leniently: a value of the wrong kind, a null and an absent key all leave a field at its
// default.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/lenient.h"
#include "base/record.h"

namespace halvorn::sessions {

// One attachment of a start request: a file, or a folder sent as a tar archive.
struct Attachment {
  std::string Name{};
  std::string Data{};  // Base64
  bool Folder = false;
};
constexpr auto describe(base::RecordOf<Attachment>) {
  namespace l = base::lenient;
  return base::Record("Attachment", base::Field<l::String>("name", &Attachment::Name),
                      base::Field<l::String>("data", &Attachment::Data),
                      base::Field<l::Bool>("folder", &Attachment::Folder));
}

// POST /agent-sessions/start: items of the wrong kind in the lists are dropped, so attachments
// are numbered among the objects only.
struct StartBody {
  std::string Tool = "claude";
  std::string Cwd = "~";
  std::string CloneURL{};
  std::string Message{};
  std::vector<Attachment> Attachments{};
  std::vector<std::string> ExtraArgs{};
};
constexpr auto describe(base::RecordOf<StartBody>) {
  namespace l = base::lenient;
  return base::Record(
      "StartBody", base::Field<l::NonEmptyString>("tool", &StartBody::Tool),
      base::Field<l::NonEmptyString>("cwd", &StartBody::Cwd),
      base::Field<l::String>("cloneURL", &StartBody::CloneURL),
      base::Field<l::String>("message", &StartBody::Message),
      base::Field<l::Items<l::Nested<Attachment>>>("attachments", &StartBody::Attachments),
      base::Field<l::Items<l::String>>("extraArgs", &StartBody::ExtraArgs));
}

// POST /agent-sessions/worktree-open.
struct WorktreeOpenBody {
  std::string Dir{};
  std::string Branch{};
  std::string Parent{};
  std::string Root{};
  std::string Tool = "claude";
  std::string Display{};
};
constexpr auto describe(base::RecordOf<WorktreeOpenBody>) {
  namespace l = base::lenient;
  return base::Record("WorktreeOpenBody", base::Field<l::String>("dir", &WorktreeOpenBody::Dir),
                      base::Field<l::String>("branch", &WorktreeOpenBody::Branch),
                      base::Field<l::String>("parent", &WorktreeOpenBody::Parent),
                      base::Field<l::String>("root", &WorktreeOpenBody::Root),
                      base::Field<l::NonEmptyString>("tool", &WorktreeOpenBody::Tool),
                      base::Field<l::String>("display", &WorktreeOpenBody::Display));
}

// POST /agent-sessions/worktree-discard.
struct WorktreeDiscardBody {
  std::string Root{};
  std::string Branch{};
  std::string Session{};
};
constexpr auto describe(base::RecordOf<WorktreeDiscardBody>) {
  namespace l = base::lenient;
  return base::Record("WorktreeDiscardBody",
                      base::Field<l::String>("root", &WorktreeDiscardBody::Root),
                      base::Field<l::String>("branch", &WorktreeDiscardBody::Branch),
                      base::Field<l::String>("session", &WorktreeDiscardBody::Session));
}

// POST /sessions/<id>/tab: without an index, close and select do nothing.
struct TabBody {
  std::string Action{};
  std::optional<int64_t> Index{};
};
constexpr auto describe(base::RecordOf<TabBody>) {
  namespace l = base::lenient;
  return base::Record("TabBody", base::Field<l::String>("action", &TabBody::Action),
                      base::Field<l::Int>("index", &TabBody::Index));
}

// The body of a per-session verb: every key any verb reads, each verb taking its own. An empty
// name or tool falls back in the worktree verb (message words, the session's tool); a file,
// line, path or fingerprint of the wrong kind is as good as absent.
struct VerbBody {
  std::vector<std::string> Keys{};  // keys: strings only; other items are dropped
  std::string Message{};            // resume, worktree
  std::string Text{};               // send, review
  std::string Title{};              // rename
  std::string Nickname{};           // nickname
  std::string Code{};               // signin-code
  std::string Name{};               // worktree
  std::string Tool{};
  std::string Base{};
  bool InitGit = false;
  std::string Into{};  // branch-pr, branch-merge, branch-request
  bool Squash = false;
  bool RemoveAfter = true;
  std::string AskedBy{};
  std::string ParentSessionID{};  // delegation-link
  std::string DelegationID{};
  std::string Op{};  // review
  std::optional<std::string> File{};
  std::optional<int64_t> Line{};
  std::string Comment{};
  std::optional<std::string> Path{};
  std::optional<std::string> Fingerprint{};
};
constexpr auto describe(base::RecordOf<VerbBody>) {
  namespace l = base::lenient;
  return base::Record("VerbBody", base::Field<l::Items<l::String>>("keys", &VerbBody::Keys),
                      base::Field<l::String>("message", &VerbBody::Message),
                      base::Field<l::String>("text", &VerbBody::Text),
                      base::Field<l::String>("title", &VerbBody::Title),
                      base::Field<l::String>("nickname", &VerbBody::Nickname),
                      base::Field<l::String>("code", &VerbBody::Code),
                      base::Field<l::String>("name", &VerbBody::Name),
                      base::Field<l::String>("tool", &VerbBody::Tool),
                      base::Field<l::String>("base", &VerbBody::Base),
                      base::Field<l::Bool>("initGit", &VerbBody::InitGit),
                      base::Field<l::String>("into", &VerbBody::Into),
                      base::Field<l::Bool>("squash", &VerbBody::Squash),
                      base::Field<l::Bool>("removeAfter", &VerbBody::RemoveAfter),
                      base::Field<l::String>("askedBy", &VerbBody::AskedBy),
                      base::Field<l::String>("parentSessionID", &VerbBody::ParentSessionID),
                      base::Field<l::String>("delegationID", &VerbBody::DelegationID),
                      base::Field<l::String>("op", &VerbBody::Op),
                      base::Field<l::String>("file", &VerbBody::File),
                      base::Field<l::Int>("line", &VerbBody::Line),
                      base::Field<l::String>("comment", &VerbBody::Comment),
                      base::Field<l::String>("path", &VerbBody::Path),
                      base::Field<l::String>("fingerprint", &VerbBody::Fingerprint));
}

// The window a host route names: by index (-1: none) and by session id.
struct WindowRef {
  int64_t Window = -1;
  std::string Session{};
};
constexpr auto describe(base::RecordOf<WindowRef>) {
  namespace l = base::lenient;
  return base::Record("WindowRef", base::Field<l::Int>("window", &WindowRef::Window),
                      base::Field<l::String>("session", &WindowRef::Session));
}

// The transcript chunk route beside its WindowRef: a budget of 0 or less takes the default.
struct ChunkBody {
  std::string KnownPath{};
  int64_t Bytes = 0;
  int64_t Offset = -1;
  std::string Mode{};
};
constexpr auto describe(base::RecordOf<ChunkBody>) {
  namespace l = base::lenient;
  return base::Record("ChunkBody", base::Field<l::String>("knownPath", &ChunkBody::KnownPath),
                      base::Field<l::Int>("bytes", &ChunkBody::Bytes),
                      base::Field<l::Int>("offset", &ChunkBody::Offset),
                      base::Field<l::String>("mode", &ChunkBody::Mode));
}

// The screen route: the window is required.
struct ScreenBody {
  std::optional<int64_t> Window{};
  bool History = false;
  bool Join = false;
};
constexpr auto describe(base::RecordOf<ScreenBody>) {
  namespace l = base::lenient;
  return base::Record("ScreenBody", base::Field<l::Int>("window", &ScreenBody::Window),
                      base::Field<l::Bool>("history", &ScreenBody::History),
                      base::Field<l::Bool>("join", &ScreenBody::Join));
}

// The window a typing request means, as the type route's "target" value describes it.
struct PaneTarget {
  // Exactly one key: "index", "windowID" or "worktree"; the value is what its "_0" held (null
  // when it had none).
  std::map<std::string, base::Json> Ref;
  std::optional<std::string> ExpectWorktree;
  std::optional<std::string> ExpectDisplay;
  std::optional<std::string> ExpectDisplayAlt;
  std::optional<std::string> ExpectWindowID;
  // "shell" among its keys: a shell with no agent is expected; else an agent.
  std::optional<base::Json> Foreground;

  bool WantsShell() const { return Foreground && Foreground->contains("shell"); }
};

// The target when `value` has PaneTarget's shape and its ref exactly one key.
std::optional<PaneTarget> ParsePaneTarget(const base::Json& value);

}  // namespace halvorn::sessions
