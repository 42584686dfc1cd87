// Where every file of the system lives: the per-user data folder, its well-known entries and
// the product folder in the home. Nothing else in the tree spells these names.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::paths {

// The platform's suffix of executable files ("" on Linux, ".exe" on Windows).
extern const std::string_view kExeSuffix;

// How a platform spells paths: POSIX ("/" only) or Windows ("\" and "/", drive letters,
// network shares). The rules of both are plain string code, so each is tested everywhere.
enum class Style { kPosix, kWindows };
// This platform's style.
extern const Style kStyle;

// Reads one environment variable; "" when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The data folder, computed once per process (safe from many threads); later changes of the
// environment have no effect.
const std::string& DataDir();
// The rule DataDir applies, for a given environment and home folder: TANDREL_HALVORN_DATA, else
// on POSIX $XDG_DATA_HOME (when absolute) or the home's .local/share, on Windows %LOCALAPPDATA%
// or the home's AppData\Local; joined with "TandrelHalvorn".
std::string DataDirFor(const EnvLookup& env, const std::string& home, Style style = kStyle);

// The data folder joined with `parts`.
std::string in(std::initializer_list<std::string_view> parts);

// The parts joined with the separator and cleaned (duplicate separators, "." and ".."
// resolved; on Windows every "/" made "\"); empty parts are skipped and "" results when every
// part is empty.
std::string Join(std::initializer_list<std::string_view> parts, Style style = kStyle);
// The lexically shortest equivalent path ("." for ""). On Windows the drive ("C:") or network
// share ("\\host\share") at the front stays as it is.
std::string Clean(std::string_view path, Style style = kStyle);
// The last element of `path`, trailing separators ignored: "." for "", the separator for a
// path of separators only. On Windows the drive or share at the front is never part of it.
std::string Base(std::string_view path, Style style = kStyle);
// Everything of `path` but its last element, cleaned: "." when there is no folder. On Windows
// the drive or share at the front stays ("C:\" for "C:\x", "\\h\s\" for "\\h\s\x").
std::string Dir(std::string_view path, Style style = kStyle);
// Whether `path` is absolute: "/" first on POSIX; a drive with its root or a network share on
// Windows.
bool IsAbs(std::string_view path, Style style = kStyle);

std::string ControlSocket();
std::string PanesSocket();
std::string DelegationSocket();
std::string SettingsFile();
std::string SessionsFile();
std::string HostIDFile();
std::string DeviceRecord();
std::string PendingEnrollState();
std::string ClaudeSettings();
std::string ClaudeMCPConfig();
std::string ClientKey();
std::string KnownHosts();
std::string RemoteDir();
std::string HostKey();
std::string HostKeyPub();
std::string AuthorizedKeys();
std::string LogsDir();
std::string LogFile();
std::string BinDir();
// The file name in `bin` of a program copy: the name plus kExeSuffix.
std::string ExeName(std::string_view program);

// The user's home: $HOME (%USERPROFILE% on Windows) when not empty, else the system's own
// answer ("" when that fails).
std::string Home();
std::string HomeFor(const EnvLookup& env, const std::string& systemHome, Style style = kStyle);
// The product folder in the home (".tandrel") and its "drops" folder.
std::string TandrelHome();
std::string DropsDir();

// The running program's own path with symbolic links resolved; falls back to the command
// line's first element, and to the unresolved path when resolving fails.
std::string Executable();

// Creates `path` and its missing parents with permission 0700; an existing folder is fine.
base::Status MakeDirs(const std::string& path);
// MakeDirs, then Protect of the folder itself, so an existing one of the user's own is narrowed
// too; a symbolic link or another user's folder is used as it stands. Only MakeDirs' failure
// is returned.
base::Status MakePrivateDir(const std::string& path);

// Creates the data folder, "remote", "logs" and "bin" (0700, with missing parents), stopping
// at the first failure, then protects the data folder. Refuses a data folder that is not
// absolute, is a symbolic link or belongs to another user.
base::Status Ensure();
// Ensure for a given data folder.
base::Status EnsureIn(const std::string& dataDir);

// Restricts a folder (0700), file or socket (0600) to the current user: refuses symbolic links
// and objects owned by another user. On Windows: a protected access list of exactly two entries,
// full control for the current user and for LocalSystem, inherited by everything inside.
base::Status Protect(const std::string& path);
// The same for a single file.
base::Status ProtectFile(const std::string& path);

// Called when a secret file was written but could not be given its protection (the write goes
// on: the file is still the user's alone by its mode).
using ProtectFailed = std::function<void(const base::Error&)>;
// Replaces `path` with `bytes` for keys, tokens and seeds: written to path + ".tmp", created
// anew (exclusive, no symbolic link followed) readable by the owner alone from its first byte,
// flushed to disk, protected (ProtectFile), renamed over `path`, and the folder flushed. A stale
// temporary file is removed first; on failure none is left behind.
base::Status WriteSecretFile(const std::string& path, std::string_view bytes,
                             const ProtectFailed& protectFailed = {});

}  // namespace halvorn::paths
