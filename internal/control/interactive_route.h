// The interactive form of POST /vms/<id>/exec: a live terminal over the taken-over connection.
#pragma once

#include "control/control.h"
#include "hostexec/vms/interactive.h"

namespace halvorn::control {

// The connection is taken over and bridged to a terminal on this request's task until either
// side ends; the server then writes nothing.
Response interactiveExec(Request& req, const hostexec::PaneConnector& panes);

}  // namespace halvorn::control
