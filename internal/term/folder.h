// Working-folder reports (OS command 7) and window titles, turned into values that are safe to
// store and show: a report only counts when it names a local absolute folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::term {

enum class PathStyle { kPosix, kWindows };

// Each "%" followed by two hexadecimal digits becomes that byte; everything else stays.
std::string PercentDecode(std::string_view text);
// The platform's form of a decoded report path: on Windows "/c/x" is "C:\x" and every "/" a
// "\"; on POSIX systems the path as it is.
std::string NativeCwd(std::string_view path, PathStyle style);
// The folder a report names, or nothing when the report names another machine, is not an
// absolute local path, starts with "//" or "\\", or holds a control character.
std::optional<std::string> Osc7Path(std::string_view text, PathStyle style,
                                    std::string_view hostName);
// Valid UTF-8 (bad bytes as U+FFFD) without C0, C1 or DEL characters.
std::string CleanTitle(std::string_view raw);

// Facts of the machine the emulator runs on.
PathStyle LocalPathStyle();
std::string LocalHostName();

}  // namespace halvorn::term
