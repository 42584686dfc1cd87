// Host commands and files: the bash that runs every command, the environments children get,
// one-shot command execution with a time-out over the whole process tree, and tar extraction.
// The /vms routes that run commands and file operations for remote callers are in vms/.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace halvorn::hostexec {

// One bash installation. Made once per process and never changed.
struct Shell {
  std::string Bash;      // the bash commands run with
  std::string Launcher;  // the bash coding agents are told to use
  std::string Root;      // the installation folder; empty when only a bash path is known

  bool operator==(const Shell&) const = default;
};

// The installation found at the first call (its absence too), the same for every caller.
std::optional<Shell> FindShell();

// Environment lists hold "NAME=value" entries. Names compare case-insensitively on Windows
// and exactly elsewhere; entries without "=" or beginning with "=" are dropped.
using EnvList = std::vector<std::string>;
// The value of `name`, "" when absent.
std::string EnvGet(const EnvList& env, std::string_view name);
// A copy with `name` set: an existing name keeps its place and spelling, a new one is appended.
EnvList EnvSet(const EnvList& env, std::string_view name, std::string_view value);
EnvList EnvDel(const EnvList& env, std::string_view name);

// The daemon's own environment, read under the lock its changes take.
EnvList ProcessEnv();

// The environment for shells and one-shot commands.
EnvList CommandEnv();
// The environment for coding agents.
EnvList AgentEnv();

// Matches the system's "file not found" for LookPath.
extern const base::Error ErrNotFound;

// The executable `name` along the PATH of `env` (never the current folder), or ErrNotFound.
base::Result<std::string> LookPath(std::string_view name, const EnvList& env);

// The installed copy of the program that hooks, MCP entries and child environments name.
std::string StableExecutable();
// The bash start-up file every non-interactive bash of the command environment sources.
std::string BashEnvFile();
base::Status WriteBashEnv();
// Adds to the daemon's PATH the folders the system's own PATH settings gained meanwhile.
void RefreshPath();

// What a finished command gave.
struct ProcResult {
  int ExitCode = 0;
  std::string Stdout;
  std::string Stderr;
  bool TimedOut = false;
};

using Duration = std::chrono::nanoseconds;

// Runs `path` with `args` in a job that ends its whole process tree; `timeout` <= 0 means 30 s
// and waits are never shorter than 1 s. `stdinBytes` null gives an empty standard input.
ProcResult RunProc(const std::string& path, std::vector<std::string> args, EnvList env,
                   const std::string& folder, const std::optional<std::string>& stdinBytes,
                   Duration timeout);
// `bash --noprofile --norc -c command` in the virtual `folder` with the command environment.
ProcResult RunShell(const std::string& command, const std::string& folder, Duration timeout);
// Reads up to `buf.size()` bytes of a stream; 0 at its end.
using ByteSource = std::function<base::Result<std::size_t>(std::span<char> buf)>;
// Who may read what Untar makes. kAsArchived: folders 0755, files with the archive's permissions
// and the owner's write bit (0644 when it gives none), less the umask. kOwnerOnly: the
// destination is protected first (Protect of paths; its failure ends the call before anything is
// made), then every folder is made 0700 and every file 0600 (0700 when the archive marks it
// executable) from its creation; on Windows what is made inherits the destination's protected
// access list. Entries already in the destination keep their own.
enum class UntarAccess { kAsArchived, kOwnerOnly };
// Extracts the tar archive at `archive` (a real path) into the folder `dest`.
base::Status Untar(const std::string& archive, const std::string& dest,
                   UntarAccess access = UntarAccess::kAsArchived);
// Extracts a tar stream into `dest`; nothing is ever written outside it.
base::Status UntarReader(const ByteSource& source, const std::string& dest,
                         UntarAccess access = UntarAccess::kAsArchived);

}  // namespace halvorn::hostexec
