// Starting a program that lives on its own: no shell, not waited for, nothing left to reap.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace halvorn::base {

// Starts argv[0] (looked up on $PATH when it holds no "/") with exactly `argv`, in a new session
// with standard input, output and error on /dev/null, no other descriptor inherited, and default
// signal handling. Returns once the program runs, or with the reason it could not start. The
// program is handed to init by a short-lived middle process, so it never lingers as a zombie.
// On Windows: hidden, detached from the console, in a new process group and breaking away from
// the caller's job (inside a job that forbids that, it stays in the job).
Status StartDetached(const std::vector<std::string>& argv);

}  // namespace halvorn::base
