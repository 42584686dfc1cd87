// XDG Desktop Entry files (the URL-scheme handler and the autostart entry on Linux): reading
// the main group and quoting a command for the Exec key.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace halvorn::winutil {

// The keys of the "[Desktop Entry]" group with their values unescaped ("\s", "\n", "\t", "\r",
// "\\"); other groups, comments and malformed lines are skipped, and a key given twice keeps its
// first value, as desktop environments read it.
std::map<std::string, std::string, std::less<>> ReadDesktopEntry(std::string_view text);

// One argument of an Exec key as written in the file: in double quotes, with `"`, "`", "$" and
// "\" escaped inside them, "%" doubled, and then escaped as a string value (each "\" doubled).
std::string DesktopExecArg(std::string_view arg);

// A "[Desktop Entry]" file of an application whose Exec runs `exe` with `execTail` after it
// ("%u", or "" for none); `extra` lines ("Key=value\n") follow.
std::string DesktopEntryFile(std::string_view name, std::string_view exe, std::string_view execTail,
                             std::string_view extra);

}  // namespace halvorn::winutil
