// GET /agent-sessions/<id>/transcript: the end of a session's transcript in Base64.
#pragma once

#include <string_view>

#include "control/control.h"
#include "sessions/sessions.h"

namespace halvorn::control {

// {"transcript": Base64 of the tail}, or 404 "No transcript". An uncompressed reply is streamed
// on the taken-over connection as the pieces are read, so a 24 MiB tail is never held whole.
Response transcriptRoute(Request& req, sessions::Engine& engine, std::string_view id);

}  // namespace halvorn::control
