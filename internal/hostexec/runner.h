// The one-shot runner's internals, open to its tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostexec/hostexec.h"

namespace halvorn::hostexec {

using namespace std::chrono_literals;

inline constexpr Duration kDefaultTimeout = 30s;
inline constexpr Duration kMinimumWait = 1s;
// How long a killed command may take to end before its run counts as over without a status.
inline constexpr Duration kKillGrace = 3s;
// Each captured stream keeps this much; the rest is read and dropped, so the child never
// blocks on a full pipe and the daemon's memory stays bounded.
inline constexpr std::size_t kCaptureLimit = std::size_t{64} << 20;

// What commands and terminals answer when no bash was found.
inline constexpr std::string_view kNoGitBash =
    "Git for Windows isn't installed on this machine, so commands can't run here. Install it "
    "(winget install --id Git.Git -e) and try again.";

// How the runner holds a command's process tree.
enum class Holder {
  Job,           // a job, falling back to a process group when no job can be made
  ProcessGroup,  // the program leads a new process group, killed at the end
};

struct ProcSpec {
  std::string path;
  std::vector<std::string> args;
  EnvList env;
  std::string folder;
  std::optional<std::string> stdinBytes;
  Duration timeout{};
};

ProcResult runProc(ProcSpec spec, Holder holder);

// bash's arguments for one non-interactive command line.
std::vector<std::string> bashArgs(std::string command);

}  // namespace halvorn::hostexec
