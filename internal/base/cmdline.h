// Windows command lines: a program receives one string and splits it into words itself, so each
// argument is quoted the way that split reverses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvorn::base {

// One argument quoted for a Windows command line: "" for an empty one; unchanged without blank,
// tab, double quote or backslash; wrapped in double quotes with a blank or tab but neither of
// the others; otherwise each double quote escaped with a backslash and the run of backslashes
// before it doubled, and, with a blank or tab, wrapped in double quotes with the final run of
// backslashes doubled.
std::string QuoteWindowsArg(std::string_view arg);

// The arguments quoted and joined by single blanks.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// The name of a "NAME=value" entry as Windows reads it: the text before the first "=" found from
// the second character on (so a name may begin with "="); "" when there is no such "=".
std::string_view WindowsEnvName(std::string_view entry);

// The environment block a new Windows process gets: the entries in order, less empty ones, those
// holding a NUL and those whose name (compared in upper case) comes again later, so the last
// one wins in its own place; each in UTF-16 and ended by a NUL, the block by one more.
std::u16string WindowsEnvBlock(const std::vector<std::string>& env);

}  // namespace halvorn::base
