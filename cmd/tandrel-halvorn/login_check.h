// The __login diagnostic: starts an agent's sign-in, prints its state once it has left its
// starting phase, and cancels it.
#pragma once

#include <string>

namespace halvorn {

// The process's exit code: 0 once the state is printed, 1 when the sign-in could not start.
int loginCheck(const std::string& tool);

}  // namespace halvorn
