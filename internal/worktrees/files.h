// The few file operations worktrees need on real paths, with their permissions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::worktrees {

// Whether anything (a link included) is at `path`.
bool exists(const std::string& path);
// Creates `path` and its missing parents with permission 0755; failures are ignored.
void makeFolders(const std::string& path);
// Appends to the file, creating it private to the user; failures are ignored.
void appendPrivate(const std::string& path, std::string_view bytes);
// Replaces the file's bytes in place, leaving it private to the user; failures are ignored.
void writePrivate(const std::string& path, std::string_view bytes);

}  // namespace halvorn::worktrees
