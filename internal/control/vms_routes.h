// The host-command routes under /vms/<id>/: one-shot exec and file operations.
#pragma once

#include <optional>

#include "control/control.h"

namespace halvorn::control {

// POST /vms/<id>/exec; prefix and suffix may share their slash, so "/vms/exec" matches.
bool isExecRow(const Request& req);
// The exec body asks for a live terminal: "interactive" is true.
bool isInteractive(const base::Json& body);

// POST .../exec with a body whose "interactive" is not true: Run's status and reply.
std::optional<Response> execRoute(const Request& req);
// POST .../file: the operation's reply, 409 when it failed.
std::optional<Response> fileRoute(const Request& req);

}  // namespace halvorn::control
