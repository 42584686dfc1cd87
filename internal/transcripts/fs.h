// The read-only file-system views the locators take: sorted listings, file status, the head
// of a file and resolved folders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/timefmt.h"

namespace halvorn::transcripts {

struct DirEntry {
  std::string Name;
  bool Dir = false;  // the entry itself is a folder (a link to one is not)
};

struct FileStatus {
  bool Dir = false;
  base::SysTime ModTime;
};

// The folder's entries sorted by name byte for byte; none when it cannot be read.
std::optional<std::vector<DirEntry>> listDir(const std::string& dir);
// Status following links, and of the entry itself.
std::optional<FileStatus> statPath(const std::string& path);
std::optional<FileStatus> lstatPath(const std::string& path);
// The first `n` bytes of a file in one read; none when it cannot be opened or read.
std::optional<std::string> readHead(const std::string& path, std::size_t n);
// The folder with every link resolved; the folder unchanged when that fails.
std::string resolved(const std::string& folder);
// `dir` joined with `name` by the platform's separator ("" names `dir` itself).
std::string joinPath(const std::string& dir, const std::string& name);
// An environment variable; "" when unset.
std::string envValue(const char* name);

}  // namespace halvorn::transcripts
