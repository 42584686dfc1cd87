// The coding agents the system can host: their catalogue, finding them on disk with their
// versions, and installing missing ones while callers poll phases and installer logs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"

namespace halvorn::agents {

// One catalogue row.
struct Spec {
  std::string ID;                // the program name looked up on disk, and the key of every table
  std::string Name;              // display name
  std::string Maker;             // who publishes the agent
  std::string Blurb;             // one sentence for the install page
  std::string Install;           // the command that installs the agent; empty when none
  bool FullyIntegrated = false;  // the agent whose hook settings and delegation server are written
  std::string Unavailable;       // why the agent cannot be installed here; empty when it can
};

constexpr auto describe(base::RecordOf<Spec>) {
  return base::Record("Spec", base::Field("id", &Spec::ID), base::Field("name", &Spec::Name),
                      base::Field("maker", &Spec::Maker), base::Field("blurb", &Spec::Blurb),
                      base::Field("install", &Spec::Install, base::OmitEmpty),
                      base::Field("fullyIntegrated", &Spec::FullyIntegrated),
                      base::Field("unavailable", &Spec::Unavailable, base::OmitEmpty));
}

// The install page's view of one agent.
struct Phase {
  std::string State;  // unknown, missing, unavailable, installed, queued, installing, failed
  std::string Version;
  std::string Path;
  std::string Line;

  bool operator==(const Phase&) const = default;
};

constexpr auto describe(base::RecordOf<Phase>) {
  return base::Record("Phase", base::Field("state", &Phase::State),
                      base::Field("version", &Phase::Version, base::OmitEmpty),
                      base::Field("path", &Phase::Path, base::OmitEmpty),
                      base::Field("line", &Phase::Line, base::OmitEmpty));
}

// The five rows, in catalogue order; a fresh copy on every call.
std::vector<Spec> All();
// The folders searched after the agents' PATH, where the vendors' installers put programs.
std::vector<std::string> ExtraDirs();
// The full path of the agent's program, or "" when it is not found.
std::string Find(std::string_view id);
// The argument list that starts the agent, program first; none when it is not found.
std::optional<std::vector<std::string>> Command(std::string_view id);
// The version inside the first line a program prints for --version.
std::string VersionNumber(std::string_view text);

// Detects every agent at once, merges the results into the phase table and returns them.
std::map<std::string, Phase> Scan();
// One phase per catalogue id ("unknown" when none is recorded); scans first when none has run.
std::map<std::string, Phase> Phases();
// True when the last scan found the agent missing and it is still not on disk.
bool IsKnownMissing(std::string_view id);
// The installer output gathered for the agent, each line ended by "\n".
std::string Log(std::string_view id);
// {"agents": [{"spec", "phase"} per row], "busy": an install batch runs}.
base::Json InstallState();
// Queues the agents' installs on a background task and returns at once.
base::Status Install(const std::vector<std::string>& ids);
// True while an install batch or a background scan runs: work that cannot be cut short.
bool Working();

}  // namespace halvorn::agents
