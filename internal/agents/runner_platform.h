// What the installer runner shared by every platform needs from each platform's file: the
// shell that runs a row, and the script's private file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agents/runner.h"
#include "base/error.h"
#include "winutil/winutil.h"

namespace halvorn::agents {

// The shell that runs installers, with its options; a row's command or script follows.
std::vector<std::string> installerShell();
// The arguments that run a row's command, and a script written to `path`.
std::vector<std::string> commandArgs(std::string_view command);
std::vector<std::string> scriptArgs(const std::string& path);

// The installer's command for a job, both its output streams on descriptor `output`.
winutil::Command installerCommand(const InstallerRun& run, int output);

// A private folder for one script, removed with everything in it; Path() is "" when none could
// be made.
class ScriptFolder {
 public:
  ScriptFolder();
  ~ScriptFolder();
  ScriptFolder(const ScriptFolder&) = delete;
  ScriptFolder& operator=(const ScriptFolder&) = delete;
  const std::string& Path() const { return path_; }
  // Where the script goes in the folder.
  std::string ScriptPath() const;

 private:
  std::string path_;
};

// Writes `bytes` to a new file at `path` (never one already there, nor through a link).
base::Status writeScript(const std::string& path, std::string_view bytes);

}  // namespace halvorn::agents
