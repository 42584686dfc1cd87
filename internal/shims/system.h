// Facts about the machine and the signed-in account that the shims report.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::shims {

// The signed-in account's name after its last "\" or "/" ("DOMAIN\alice" gives "alice");
// "user" when the account cannot be looked up.
std::string userName();
// The name with everything up to and including its last "\" or "/" removed.
std::string accountBaseName(std::string_view account);

// The machine's host name as the system gives it; "" when it gives none.
std::string systemHostName();

}  // namespace halvorn::shims
