// The control API's router.
#pragma once

#include "control/control.h"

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
};

}  // namespace halvorn::control
