// Platform-neutral rules of shell discovery, environments and executable search. Each takes
// the platform's facts as parameters, so the Windows rules run (and are tested) anywhere.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hostexec/hostexec.h"

namespace halvorn::hostexec {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// An environment being edited: first-seen order and spelling of names, the last value read or
// set for each (folded) name. The entries stay "NAME=value" strings, so reading a list and
// handing it on copies nothing beyond what changed.
class EditedEnv {
 public:
  EditedEnv(EnvList entries, bool fold);
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  void set(std::string_view name, std::string_view value);
  void del(std::string_view name);
  EnvList entries() const& { return entries_; }
  EnvList entries() && { return std::move(entries_); }

 private:
  // The place of `name`, or npos.
  size_t find(std::string_view name) const;
  std::vector<std::string> entries_;
  std::vector<std::string> folded_;  // when names fold: each entry's folded name
  bool fold_;
};

using FileTest = std::function<bool(const std::string& path)>;

// What executable search needs of a platform.
struct SearchFacts {
  bool windows = kWindows;
  // Windows: an existing file that is not a folder. Elsewhere: a regular file the user may run.
  FileTest isCandidate{};
};

// The Windows path-list split: ";" separators, double-quoted parts kept whole.
std::vector<std::string> splitWindowsList(std::string_view list);
base::Result<std::string> lookPathIn(std::string_view name, std::string_view pathValue,
                                     std::string_view pathext, const SearchFacts& facts);

// What discovery needs of a platform, gathered by its own file.
struct DiscoveryFacts {
  bool windows = kWindows;
  std::vector<std::string> configured{};     // the setting, then the environment variable
  std::vector<std::string> registryRoots{};  // Windows: InstallPath under HKLM, then HKCU
  std::vector<std::string> fixedRoots{};     // Windows: the usual installation folders
  std::vector<std::string> fixedBashes{};    // elsewhere: the system's own bash
  std::string path{}, pathext{};             // the daemon's PATH and PATHEXT
  FileTest isFile{};                         // an existing file that is not a folder
  FileTest isCandidate{};                    // as SearchFacts
};

std::optional<Shell> shellFromRoot(const std::string& root, const FileTest& isFile);
Shell shellFromBash(const std::string& bash, const FileTest& isFile);
std::optional<Shell> discoverShell(const DiscoveryFacts& facts);

// The first search's result, its absence included, handed to every later caller.
class ShellCache {
 public:
  std::optional<Shell> get(const std::function<std::optional<Shell>()>& search);

 private:
  std::mutex mu_;  // guards value_; held through the first search, which later callers wait for
  std::optional<std::optional<Shell>> value_;
};

// What the environment builders need besides the inherited list and the shell.
struct EnvFacts {
  bool windows = kWindows;
  std::string binDir;       // the data folder's bin
  std::string msysHome;     // the home as bash names it
  std::string bashEnvFile;  // BashEnvFile()
  std::string stableExe;    // StableExecutable()
  std::string controlSock;  // the control socket's path
};

EnvList buildCommandEnv(EnvList inherited, const std::optional<Shell>& shell,
                        const EnvFacts& facts);
EnvList buildAgentEnv(EnvList inherited, const std::optional<Shell>& shell, const EnvFacts& facts);

// The text of bash-env.sh for a platform.
std::string bashEnvText(bool windows);

// Registry PATH folders the current Windows PATH lacks (compared without trailing "\" and
// case), appended in order; null when nothing is new.
struct PathMerge {
  std::string path;
  int added = 0;
};
std::optional<PathMerge> mergeWindowsPath(std::string_view current,
                                          const std::vector<std::string>& registryValues);

}  // namespace halvorn::hostexec
