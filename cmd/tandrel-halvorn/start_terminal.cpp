#include "start_terminal.h"

#include <algorithm>
#include <string_view>

#include "base/env.h"

namespace halvorn {
namespace {

// An interactive shell reads its own start-up files, so the scripted-run settings go.
constexpr std::string_view kInteractiveDrops[] = {"MSYS_NO_PATHCONV", "MSYS2_ARG_CONV_EXCL",
                                                  "BASH_ENV"};

bool namesOneOf(const std::string& entry) {
  return std::any_of(std::begin(kInteractiveDrops), std::end(kInteractiveDrops),
                     [&](std::string_view name) {
                       return entry.size() > name.size() &&
                              entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
                     });
}

}  // namespace

base::Result<std::unique_ptr<Terminal>> startTerminal(const std::string& command,
                                                      const std::vector<std::string>& env,
                                                      const std::string& dir, uint32_t cols,
                                                      uint32_t rows) {
  // The shell is the daemon's own: found on the daemon's PATH, not on one a caller passes in.
  auto bash = pty::LookPath("bash", {"PATH=" + base::Getenv("PATH")}, "");
  if (!bash) return base::Fail(base::Error("no bash found on PATH"));
  std::vector<std::string> argv;
  std::vector<std::string> programEnv = env;
  if (!command.empty()) {
    argv = {*bash, "--noprofile", "--norc", "-c", command};
  } else {
    argv = {*bash, "--login", "-i"};
    std::erase_if(programEnv, namesOneOf);
  }
  return pty::Start(argv, "", programEnv, dir, cols, rows);
}

}  // namespace halvorn
