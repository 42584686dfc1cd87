// Running an installer: its process tree in a job, both output streams on one pipe split into
// progress lines, and the vendors' install scripts fetched over verified HTTPS.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "agents/catalogue.h"
#include "base/error.h"
#include "hostexec/hostexec.h"

namespace halvorn::agents {

using namespace std::chrono_literals;

using Progress = std::function<void(std::string line)>;

// An install script is a page of shell; anything far larger is not one.
inline constexpr std::size_t kScriptLimit = std::size_t{4} << 20;
inline constexpr auto kScriptFetchLimit = 2min;
// After the installer ends, output still in the pipe is read for this long at most.
inline constexpr auto kDrainGrace = 5s;

struct InstallerRun {
  std::vector<std::string> Argv;  // Argv[0] is the program's path
  hostexec::EnvList Env;
  std::string Dir;
};

// Runs the installer, handing each output line to `progress`. True when it exited with 0
// within `limit`; at the limit its whole process tree is killed. A start failure is reported
// through `progress` as "Couldn't start the installer: " and the reason.
bool runInstaller(const InstallerRun& run, std::chrono::nanoseconds limit,
                  const Progress& progress);

// The script at `url` (https only, certificates verified against the system's roots, or
// `caFile` when given), at most kScriptLimit bytes.
base::Result<std::string> fetchScript(const std::string& url, const std::string& caFile);

// Installs one row: its command through bash, or its script fetched, logged with its SHA-256
// and run by bash from a private temporary folder.
bool runRowInstaller(const Installer& installer, const std::string& caFile,
                     const hostexec::EnvList& env, const std::string& dir,
                     std::chrono::nanoseconds limit, const Progress& progress);

// The environment installers run with: the agents' own, searching the extra folders, with
// colour, prompts and progress bars turned off.
hostexec::EnvList installerEnv();
// The PATH searched for agents, and an environment holding only it.
std::string searchPath();
hostexec::EnvList searchEnv();

}  // namespace halvorn::agents
