// The pieces every worktree script is built from, open to the tests and the driver.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worktrees/worktrees.h"

namespace halvorn::worktrees {

using namespace std::chrono_literals;

// Each git script is one bash process with this limit.
inline constexpr auto kGitTimeout = 60s;

// The committer identity passed wherever a commit may be made in a repository without one; the
// merge script expands it unquoted, so its values hold no blanks.
inline constexpr std::string_view kFallbackIdentity =
    "-c user.name=Tandrel -c user.email=tandrel@localhost";

// Session branches begin with this, everywhere.
inline constexpr std::string_view kSessionPrefix = "wt/";

// Single-quoted for bash, each inner "'" written as '\''.
std::string ShellQuote(std::string_view s);
// The bash form of a virtual path, quoted.
std::string BashPath(std::string_view virt);
// Git's output as a virtual path: trimmed, then mapped when it maps.
std::string Virt(std::string_view gitOutput);
// A virtual path's real form, or the input when it has none.
std::string Real(std::string_view virt);

// Runs a script with the 60 s limit: its trimmed standard output when it exits 0 in time.
std::optional<std::string> RunGit(const std::string& script);

// Exports settings that override every configuration file so that no git command after it
// runs repository-chosen programs: hooks, file-system monitors, filters, merge drivers and
// signing programs. `folder` is git's -C argument as shell text. Ends with a blank.
std::string Neutraliser(std::string_view folder);
// Prints " M <path>" for every submodule of `worktree` (shell text) with changes anywhere
// below it. Ends with a blank.
std::string SubmoduleCheck(std::string_view worktree);

// The worktrees folder of a repository whose main worktree is the virtual `root`.
std::string WorktreesFolder(std::string_view root);

// .worktreeinclude's meaningful lines: CR LF accepted, empty and "#" lines skipped, no trim.
std::vector<std::string> IncludeLines(std::string_view text);
// Whether an include line stays inside the repository: not absolute, no ".." element.
bool ConfinedInclude(std::string_view line);

// One .registry line: four fields joined by 0x1F, line feeds and 0x1F inside made blanks.
std::string RegistryLine(std::string_view branch, std::string_view base, std::string_view name,
                         std::string_view agent);
// The registry without `branch`'s lines and without lines whose branch field is empty.
std::string RegistryWithout(std::string_view registry, std::string_view branch);

// The probe script's output "ahead behind changed|root|parent" read back; none when malformed.
std::optional<Probe> ParseProbe(std::string_view output);

}  // namespace halvorn::worktrees
