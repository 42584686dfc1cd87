// The remote services' part of the control API and of the status document: the key routes'
// Keys, handing over to the SSH server's key file, and the login name peers see.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "control/api.h"

namespace halvorn::daemon {

class KeyFuncs final : public control::Keys {
 public:
  base::Status AddAuthorizedKey(const std::string& line) override;
  base::Status RemoveAuthorizedKey(const std::string& ref) override;
};

// USERNAME, USER or LOGNAME (the first not empty) without anything up to its last "\" or "/";
// "user" when none is set.
std::string userName();
std::string userNameFor(const std::function<std::string(std::string_view)>& env);

}  // namespace halvorn::daemon
