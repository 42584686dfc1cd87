// The /vms routes' handlers: one-shot commands and file operations for remote callers, by
// virtual path. Live terminals are in interactive.h.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace halvorn::hostexec {

// The /vms/<id>/exec handler: HTTP status and reply.
std::pair<int, base::Json> Run(const base::Json& body);
// A remote caller's bash command line with its virtual paths made real.
std::string MapCommand(std::string_view command);

// The /vms/<id>/file handler for the body's "op" object; the reply holds "error" on failure.
base::Json FileOp(const base::Json& op);
// FileOp's reply as JSON text, `failed` set when it holds "error"; reads are written directly.
std::string FileOpText(const base::Json& op, bool* failed);

}  // namespace halvorn::hostexec
