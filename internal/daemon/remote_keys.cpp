#include "daemon/remote_keys.h"

#include "base/env.h"
#include "sshserver/sshserver.h"

namespace halvorn::daemon {

base::Status KeyFuncs::AddAuthorizedKey(const std::string& line) {
  return sshserver::AddAuthorizedKey(line);
}

base::Status KeyFuncs::RemoveAuthorizedKey(const std::string& ref) {
  return sshserver::RemoveAuthorizedKey(ref);
}

std::string userNameFor(const std::function<std::string(std::string_view)>& env) {
  for (std::string_view name : {"USERNAME", "USER", "LOGNAME"}) {
    std::string value = env(name);
    if (value.empty()) continue;
    size_t cut = value.find_last_of("\\/");
    return cut == std::string::npos ? value : value.substr(cut + 1);
  }
  return "user";
}

std::string userName() { return userNameFor(base::Getenv); }

}  // namespace halvorn::daemon
