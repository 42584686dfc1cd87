// The programs the ChildServer tests start, as each platform makes them.
#pragma once

#include <string>
#include <vector>

namespace halvorn::base::childtest {

// Prints `text`, closes its output, reads its input to the end, then writes "closed" to the file
// `mark` and ends.
std::vector<std::string> Printer(const std::string& text, const std::string& mark);
// Closes its output and never ends by itself.
std::vector<std::string> Stuck();
// Whether `pid` still runs or waits to be reaped.
bool Running(int pid);

}  // namespace halvorn::base::childtest
