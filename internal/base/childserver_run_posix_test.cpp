#include <signal.h>

#include "base/childserver_run_test.h"

namespace halvorn::base::childtest {

std::vector<std::string> Printer(const std::string& text, const std::string& mark) {
  return {"/bin/sh", "-c", "printf '%s' \"$1\"; exec >&-; cat >/dev/null; printf closed >\"$2\"",
          "sh",      text, mark};
}

std::vector<std::string> Stuck() { return {"/bin/sh", "-c", "exec >&-; exec sleep 300"}; }

bool Running(int pid) { return ::kill(pid, 0) == 0; }

}  // namespace halvorn::base::childtest
