// The control routes' request bodies, each described once and read leniently: a value of the
// wrong kind, a null and an absent key all leave a field at its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/lenient.h"
#include "base/record.h"
#include "sessions/typing.h"

namespace halvorn::control {

// POST /grid-layout: the cells as the peer laid them out; anything but an array clears them.
struct GridLayoutBody {
  base::Json Cells = base::Json::array();
};
constexpr auto describe(base::RecordOf<GridLayoutBody>) {
  return base::Record("GridLayoutBody",
                      base::Field<base::lenient::Array>("cells", &GridLayoutBody::Cells));
}

// POST /remote/keys.
struct KeyBody {
  std::string Key;
};
constexpr auto describe(base::RecordOf<KeyBody>) {
  return base::Record("KeyBody", base::Field<base::lenient::String>("key", &KeyBody::Key));
}

// POST /agent-sessions/start: items of the wrong kind in the lists are dropped.
struct StartBody {
  std::string Tool = "claude";
  std::string Cwd = "~";
  std::string CloneURL;
  std::string Message;
  std::vector<base::Json> Attachments;
  std::vector<std::string> ExtraArgs;
};
constexpr auto describe(base::RecordOf<StartBody>) {
  namespace l = base::lenient;
  return base::Record("StartBody", base::Field<l::NonEmptyString>("tool", &StartBody::Tool),
                      base::Field<l::NonEmptyString>("cwd", &StartBody::Cwd),
                      base::Field<l::String>("cloneURL", &StartBody::CloneURL),
                      base::Field<l::String>("message", &StartBody::Message),
                      base::Field<l::Items<l::Object>>("attachments", &StartBody::Attachments),
                      base::Field<l::Items<l::String>>("extraArgs", &StartBody::ExtraArgs));
}

// POST /agent-sessions/folders.
struct FoldersBody {
  std::string Path = "~";
};
constexpr auto describe(base::RecordOf<FoldersBody>) {
  return base::Record("FoldersBody",
                      base::Field<base::lenient::NonEmptyString>("path", &FoldersBody::Path));
}

// POST /agent-sessions/worktree-open.
struct WorktreeOpenBody {
  std::string Dir;
  std::string Branch;
  std::string Parent;
  std::string Root;
  std::string Tool = "claude";
  std::string Display;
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
  std::string Root;
  std::string Branch;
  std::string Session;
};
constexpr auto describe(base::RecordOf<WorktreeDiscardBody>) {
  namespace l = base::lenient;
  return base::Record("WorktreeDiscardBody",
                      base::Field<l::String>("root", &WorktreeDiscardBody::Root),
                      base::Field<l::String>("branch", &WorktreeDiscardBody::Branch),
                      base::Field<l::String>("session", &WorktreeDiscardBody::Session));
}

// POST /agent-sessions/git-state.
struct GitStateBody {
  std::string ID;
};
constexpr auto describe(base::RecordOf<GitStateBody>) {
  return base::Record("GitStateBody", base::Field<base::lenient::String>("id", &GitStateBody::ID));
}

// POST /sessions/<id>/tab: without an index, close and select do nothing.
struct TabBody {
  std::string Action;
  std::optional<int64_t> Index;
};
constexpr auto describe(base::RecordOf<TabBody>) {
  namespace l = base::lenient;
  return base::Record("TabBody", base::Field<l::String>("action", &TabBody::Action),
                      base::Field<l::Int>("index", &TabBody::Index));
}

// A typing target; one that does not parse reads as absent.
struct PaneTargetCoder {
  static bool Take(const base::Json& v, sessions::PaneTarget& out);
};

// POST /vms/<id>/type: both are required.
struct TypeBody {
  std::optional<std::string> Text;
  std::optional<sessions::PaneTarget> Target;
};
constexpr auto describe(base::RecordOf<TypeBody>) {
  return base::Record("TypeBody", base::Field<base::lenient::String>("text", &TypeBody::Text),
                      base::Field<PaneTargetCoder>("target", &TypeBody::Target));
}

// POST /vms/<id>/exec: only "interactive" picks the route; the rest is the host command's.
struct ExecBody {
  bool Interactive = false;
};
constexpr auto describe(base::RecordOf<ExecBody>) {
  return base::Record("ExecBody",
                      base::Field<base::lenient::Bool>("interactive", &ExecBody::Interactive));
}

// POST /vms/<id>/file: an operation that is not an object runs as an empty one.
struct FileBody {
  base::Json Op = base::Json::object();
};
constexpr auto describe(base::RecordOf<FileBody>) {
  return base::Record("FileBody", base::Field<base::lenient::Object>("op", &FileBody::Op));
}

}  // namespace halvorn::control
