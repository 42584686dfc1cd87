// The request bodies of the per-session verbs and the host routes, each described once and read
// leniently: a value of the wrong kind, a null and an absent key all leave a field at its
// default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/lenient.h"
#include "base/record.h"

namespace halvorn::sessions {

// One attachment of a start request: a file, or a folder sent as a tar archive.
struct Attachment {
  std::string Name;
  std::string Data;  // Base64
  bool Folder = false;
};
constexpr auto describe(base::RecordOf<Attachment>) {
  namespace l = base::lenient;
  return base::Record("Attachment", base::Field<l::String>("name", &Attachment::Name),
                      base::Field<l::String>("data", &Attachment::Data),
                      base::Field<l::Bool>("folder", &Attachment::Folder));
}

// keys: strings only; other items are dropped.
struct KeysBody {
  std::vector<std::string> Keys;
};
constexpr auto describe(base::RecordOf<KeysBody>) {
  namespace l = base::lenient;
  return base::Record("KeysBody", base::Field<l::Items<l::String>>("keys", &KeysBody::Keys));
}

// resume, and the message of a worktree.
struct ResumeBody {
  std::string Message;
};
constexpr auto describe(base::RecordOf<ResumeBody>) {
  return base::Record("ResumeBody",
                      base::Field<base::lenient::String>("message", &ResumeBody::Message));
}

struct SendBody {
  std::string Text;
};
constexpr auto describe(base::RecordOf<SendBody>) {
  return base::Record("SendBody", base::Field<base::lenient::String>("text", &SendBody::Text));
}

struct RenameBody {
  std::string Title;
};
constexpr auto describe(base::RecordOf<RenameBody>) {
  return base::Record("RenameBody",
                      base::Field<base::lenient::String>("title", &RenameBody::Title));
}

struct NicknameBody {
  std::string Nickname;
};
constexpr auto describe(base::RecordOf<NicknameBody>) {
  return base::Record("NicknameBody",
                      base::Field<base::lenient::String>("nickname", &NicknameBody::Nickname));
}

struct SigninCodeBody {
  std::string Code;
};
constexpr auto describe(base::RecordOf<SigninCodeBody>) {
  return base::Record("SigninCodeBody",
                      base::Field<base::lenient::String>("code", &SigninCodeBody::Code));
}

// worktree: an empty name or tool falls back in the verb (message words, the session's tool).
struct WorktreeBody {
  std::string Message;
  std::string Name;
  std::string Tool;
  std::string Base;
  bool InitGit = false;
};
constexpr auto describe(base::RecordOf<WorktreeBody>) {
  namespace l = base::lenient;
  return base::Record("WorktreeBody", base::Field<l::String>("message", &WorktreeBody::Message),
                      base::Field<l::String>("name", &WorktreeBody::Name),
                      base::Field<l::String>("tool", &WorktreeBody::Tool),
                      base::Field<l::String>("base", &WorktreeBody::Base),
                      base::Field<l::Bool>("initGit", &WorktreeBody::InitGit));
}

// branch-pr, branch-merge and branch-request; each reads the fields it needs.
struct BranchBody {
  std::string Into;
  bool Squash = false;
  bool RemoveAfter = true;
  std::string AskedBy;
};
constexpr auto describe(base::RecordOf<BranchBody>) {
  namespace l = base::lenient;
  return base::Record("BranchBody", base::Field<l::String>("into", &BranchBody::Into),
                      base::Field<l::Bool>("squash", &BranchBody::Squash),
                      base::Field<l::Bool>("removeAfter", &BranchBody::RemoveAfter),
                      base::Field<l::String>("askedBy", &BranchBody::AskedBy));
}

struct DelegationLinkBody {
  std::string ParentSessionID;
  std::string DelegationID;
};
constexpr auto describe(base::RecordOf<DelegationLinkBody>) {
  namespace l = base::lenient;
  return base::Record(
      "DelegationLinkBody",
      base::Field<l::String>("parentSessionID", &DelegationLinkBody::ParentSessionID),
      base::Field<l::String>("delegationID", &DelegationLinkBody::DelegationID));
}

// review: "op" picks the operation; a file, line, path or fingerprint of the wrong kind is
// as good as absent.
struct ReviewBody {
  std::string Op;
  std::string Text;
  std::optional<std::string> File;
  std::optional<int64_t> Line;
  std::string Comment;
  std::optional<std::string> Path;
  std::optional<std::string> Fingerprint;
};
constexpr auto describe(base::RecordOf<ReviewBody>) {
  namespace l = base::lenient;
  return base::Record("ReviewBody", base::Field<l::String>("op", &ReviewBody::Op),
                      base::Field<l::String>("text", &ReviewBody::Text),
                      base::Field<l::String>("file", &ReviewBody::File),
                      base::Field<l::Int>("line", &ReviewBody::Line),
                      base::Field<l::String>("comment", &ReviewBody::Comment),
                      base::Field<l::String>("path", &ReviewBody::Path),
                      base::Field<l::String>("fingerprint", &ReviewBody::Fingerprint));
}

// The window a host route names: by index (-1: none) and by session id.
struct WindowRef {
  int64_t Window = -1;
  std::string Session;
};
constexpr auto describe(base::RecordOf<WindowRef>) {
  namespace l = base::lenient;
  return base::Record("WindowRef", base::Field<l::Int>("window", &WindowRef::Window),
                      base::Field<l::String>("session", &WindowRef::Session));
}

// The transcript chunk route beside its WindowRef: a budget of 0 or less takes the default.
struct ChunkBody {
  std::string KnownPath;
  int64_t Bytes = 0;
  int64_t Offset = -1;
  std::string Mode;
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
  std::optional<int64_t> Window;
  bool History = false;
  bool Join = false;
};
constexpr auto describe(base::RecordOf<ScreenBody>) {
  namespace l = base::lenient;
  return base::Record("ScreenBody", base::Field<l::Int>("window", &ScreenBody::Window),
                      base::Field<l::Bool>("history", &ScreenBody::History),
                      base::Field<l::Bool>("join", &ScreenBody::Join));
}

}  // namespace halvorn::sessions
