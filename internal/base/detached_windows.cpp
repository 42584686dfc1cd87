#include <windows.h>

#include "base/cmdline.h"
#include "base/detached.h"
#include "base/win32.h"

namespace halvorn::base {

Status StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error("exec: no command"));
  auto path = FindProgram(argv[0]);
  if (!path) return Fail(path.error());
  ProcessStart start;
  start.Path = *path;
  start.CommandLine = WindowsCommandLine(argv);
  start.Flags = CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
  auto started = StartProcess(start);
  if (!started) {
    // A job that forbids breaking away keeps the program in it, but it still starts.
    start.Flags &= ~static_cast<unsigned long>(CREATE_BREAKAWAY_FROM_JOB);
    started = StartProcess(start);
  }
  if (!started) return Fail(started.error());
  return {};
}

}  // namespace halvorn::base
