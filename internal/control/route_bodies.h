// The bodies of the control routes that stay in control, each described once and read
// leniently: a value of the wrong kind, a null and an absent key all leave a field at its
// default. The bodies the engine takes are its own records (sessions/bodies.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/lenient.h"
#include "base/record.h"
#include "hooks/hooks.h"
#include "sessions/bodies.h"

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

// POST /agent-sessions/folders.
struct FoldersBody {
  std::string Path = "~";
};
constexpr auto describe(base::RecordOf<FoldersBody>) {
  return base::Record("FoldersBody",
                      base::Field<base::lenient::NonEmptyString>("path", &FoldersBody::Path));
}

// POST /agent-sessions/git-state.
struct GitStateBody {
  std::string ID;
};
constexpr auto describe(base::RecordOf<GitStateBody>) {
  return base::Record("GitStateBody", base::Field<base::lenient::String>("id", &GitStateBody::ID));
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

// A hook report's raw body decoded strictly: a JSON object with a whole-number "window" and
// strings for the rest. None for any other shape, an empty body, or a missing window.
std::optional<hooks::Report> DecodeHookReport(std::string_view raw);

}  // namespace halvorn::control
