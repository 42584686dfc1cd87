// How a program is found and started on Windows, as plain text code so its rules are tested on
// every platform; start_windows.cpp gives it the system's answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace halvorn::pty {

// Whether a file exists at the path and is not a folder.
using FileCheck = std::function<bool(const std::string& path)>;

// The value of `name` in an environment list as Windows reads names: compared without regard
// to ASCII case, a name may begin with "=", the last entry wins.
std::optional<std::string> WindowsEnvValue(const std::vector<std::string>& env,
                                           std::string_view name);

// The program file for `name` by the Windows rules: extensions from PATHEXT (".COM;.EXE;.BAT;
// .CMD" without it) tried after the name itself when it has none; a bare name searched on PATH
// only (split at ";" outside double quotes), never in `dir`, so a folder cannot put its own
// program in place of one the caller meant; a relative name with a separator or drive taken
// from `dir`.
base::Result<std::string> WindowsLookPath(const std::string& name,
                                          const std::vector<std::string>& env,
                                          const std::string& dir, const FileCheck& exists);

struct WindowsCommand {
  std::string program;      // the file CreateProcess starts
  std::string commandLine;  // what the program receives
};

// The program and command line for `argv`: its first word looked up; a batch file (".cmd",
// ".bat") runs under ComSpec (else SystemRoot\System32\cmd.exe) as
// `cmd.exe /d /s /c "<file> <args>"`; any other program gets argv quoted, argv[0] as given.
base::Result<WindowsCommand> WindowsCommandFor(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env,
                                               const std::string& dir,
                                               const std::string& systemRoot,
                                               const FileCheck& exists);

}  // namespace halvorn::pty
