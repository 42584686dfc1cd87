// The control API's router.
#pragma once

#include "control/control.h"
#include "hostexec/interactive.h"

namespace halvorn::control {

// The platform's name as documents report it.
#ifdef _WIN32
inline constexpr std::string_view kHostOS = "windows";
#else
inline constexpr std::string_view kHostOS = "linux";
#endif

// One per daemon, built by serve and bound to the control server before it listens.
class API {
 public:
  Response Route(Request& req);

  // The pane host for interactive exec requests that attach to a window.
  hostexec::PaneConnector Panes;
};

}  // namespace halvorn::control
