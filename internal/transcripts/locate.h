// Finding an agent's transcript file from what the daemon knows of its session, and the
// folder-name encodings the agents use for their transcript trees.
#pragma once

#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace halvorn::transcripts {

struct Located {
  std::string Path;   // empty when nothing was found
  bool Gone = false;  // a pinned path was given and no longer exists
};

// The transcript of an agent `tool` working in `cwd` (real paths): the pinned path when it is
// still a file written since `floor`, else the tool's own search by session id and folder; an
// empty or unknown tool gets the newest of every agent's result. `floor` at the epoch means no
// floor.
Located Locate(std::string_view tool, std::string_view cwd, std::string_view pinned,
               std::string_view id, base::SysTime floor);

// The folder names the agents derive from a working folder.
std::string ClaudeDir(std::string_view folder);
std::string GrokEncode(std::string_view text);
std::string KimiSlug(std::string_view name);
std::string KimiKey(std::string_view folder);
std::string OmpDir(std::string_view folder);

}  // namespace halvorn::transcripts
