// The catalogue's rules as plain functions of their inputs and platform facts, so that tests
// reach them, the Windows rules included, on any machine.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.h"

namespace halvorn::agents {

// How one agent installs on this platform. Both texts are compile-time constants: nothing a
// caller sends ever becomes part of an install command or a download address.
struct Installer {
  std::string_view ID;
  std::string_view Command;    // shown as the row's Install; run by bash when ScriptURL is empty
  std::string_view ScriptURL;  // an https address of the vendor's install script, fetched and
                               // then run by bash; empty for a package-manager install
};

// This platform's installers, one per catalogue id that has one.
std::span<const Installer> Installers();
const Installer* installerFor(std::string_view id);

// The catalogue's ids in catalogue order.
std::vector<std::string> catalogueIDs();

// The folders where installers put programs, for a platform's facts.
struct DirFacts {
  bool Windows = false;
  std::string Home;
  std::string LocalAppData;  // Windows only
  std::string AppData;       // Windows only
};
DirFacts dirFacts();
std::vector<std::string> extraDirsFor(const DirFacts& facts);

// The agents' PATH followed by the extra folders, joined by the platform's list separator;
// an empty PATH adds no entry (an empty entry would mean the current folder).
std::string searchPathFor(std::string_view agentPath, const std::vector<std::string>& extra,
                          bool windows);

// What Command needs to know about the machine.
struct LaunchFacts {
  bool Windows = false;
  std::string ComSpec;  // the command interpreter; empty means the system default
  std::function<std::optional<std::string>(const std::string&)> ReadFile;
  std::function<bool(const std::string&)> IsFile;
  std::function<std::string(std::string_view)> LookPath;  // "" when not found
};
// The argument list that starts the program at `path`: the program itself, or on Windows the
// runtime and script of an npm launch script, else the script through the interpreter.
std::vector<std::string> commandFor(const std::string& path, const LaunchFacts& facts);
// This machine's facts.
LaunchFacts launchFacts();

// The first line of a --version output, carriage returns removed.
std::string versionLine(std::string_view output);

using PhaseTable = std::map<std::string, Phase>;
// Merges one scan's findings: an install in progress keeps its phase, and a failed install
// stays failed while the program is still missing.
void mergeScan(PhaseTable& table, const PhaseTable& found);

// The last line of an install log, white space trimmed.
std::string lastLine(std::string_view log);
// The failed phase's line after an install whose program is still not found.
std::string failureReason(std::string_view id, bool installerOK, std::string_view log);

}  // namespace halvorn::agents
