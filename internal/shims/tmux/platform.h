// What the tmux commands need from the system beyond the shims' own files: a bounded file
// read, whether a standard input exists at all, and where bash is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace halvorn::shims {

// Reads `path` whole when it holds at most `limit` bytes; past that `tooLarge` is set and the
// read stops (a file without an end, such as /dev/zero, included).
base::Result<std::string> readBounded(const std::string& path, size_t limit, bool* tooLarge);

// False when the process was started with its standard input closed (looked at once, before
// the program opened anything).
bool stdinPresent();

// The places to look for bash when TANDREL_GIT_BASH names none, in order; `pathVar` is PATH.
std::vector<std::string> shellCandidates(const std::string& pathVar);
// Whether `path` is an existing executable regular file.
bool isExecutableFile(const std::string& path);
// Whether `path` is absolute on this system.
bool isAbsolutePath(const std::string& path);

// The process environment as "NAME=value" items.
std::vector<std::string> environmentItems();

}  // namespace halvorn::shims
