// Virtual paths: remote callers and agents name files as on a Linux machine whose home is
// "/home/ubuntu" and whose temporary folder is "/tmp"; a Mapper translates between those names
// and the machine's real paths, in single paths and inside free text.
//
// Two rule sets: the Windows rules (drive letters, "\" separators, case-insensitive home) and
// the Linux rules ("/home/ubuntu" and "/tmp" stand for the real home and temporary folder,
// case-sensitively; every other absolute path is itself). Both are plain string code.
//
// vpath is a naming layer, not a confinement boundary: ".." stays in joined paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::vpath {

extern const base::Error ErrNetworkPath;    // "network paths (\\server\share) aren't ..."
extern const base::Error ErrNoCounterpart;  // "path has no counterpart on this machine"
extern const base::Error
    ErrBadFolderName;  // "folder name has characters Tandrel Kelm can't use ..."

inline constexpr std::string_view kVirtualHome = "/home/ubuntu";
inline constexpr std::string_view kVirtualTemp = "/tmp";

struct Mapper {
  std::string Home;      // the real folder "/home/ubuntu" stands for
  std::string Temp;      // the real folder "/tmp" stands for; empty means none
  bool Windows = false;  // the Windows rules; else the Linux ones

  base::Result<std::string> ToVirtual(std::string_view real) const;
  // ToVirtual's result, or `real` unchanged when it has no virtual form.
  std::string MustVirtual(std::string_view real) const;
  base::Result<std::string> ToReal(std::string_view virt) const;
  // The home as the machine's bash names it ("/c/Users/u1" on Windows).
  std::string MSYSHome() const;

  // Bash command text with every "/home/ubuntu" replaced by MSYSHome, escaped for the quoting
  // it stands in (bare, "...", '...', $'...', here-documents, command substitutions), so a home
  // with blanks or quotes never changes what the command does.
  std::string MapForBash(std::string_view command) const;
  // One value (an argument, or a path the caller quotes itself) with every "/home/ubuntu"
  // replaced by MSYSHome as it is.
  std::string MapValueForBash(std::string_view value) const;
  // Virtual home paths inside free text turned into real ones.
  std::string MapTextToReal(std::string_view text) const;
  // Real home paths inside command output turned into virtual ones.
  std::string MapOutput(std::string_view text) const;
};

// The process-wide Mapper for this machine, made once on first use.
const Mapper& Default();

// Refuses a virtual folder path with characters the remote side cannot show.
base::Status CheckCwd(std::string_view virt);

// Windows path normalisation: "/" to "\", device prefixes removed, drive letter upper-cased,
// runs of "\" collapsed (a leading "\\" kept), trailing "\" removed. "c:/Users//u1/" gives
// "C:\Users\u1".
std::string WinClean(std::string_view path);

// Position of `sub` in `s` ignoring Unicode case; npos when absent or when `sub` is empty.
// Falls back to an exact search when lower-casing changes the byte length of either.
std::size_t IndexFold(std::string_view s, std::string_view sub);

}  // namespace halvorn::vpath
