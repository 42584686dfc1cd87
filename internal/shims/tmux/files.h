// The few file operations the shims' own files need, done the same way on every platform.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::shims {

// Writes `bytes` to `path` plus "." the process id and ".tmp" with mode 0600, then renames it
// over `path`; the temporary file is removed when a step fails.
base::Status replaceFile(const std::string& path, std::string_view bytes);

// Creates an empty file with mode 0600 only when none exists; true when this call created it.
bool createExclusive(const std::string& path);

// An exclusive lock on a lock file, held until destroyed. The lock belongs to the open file, so
// it excludes other processes and other opens within this process alike.
class FileLock {
 public:
  virtual ~FileLock() = default;
};
// Opens (creating with mode 0600) and locks `path`, waiting for the lock.
base::Result<std::unique_ptr<FileLock>> lockFile(const std::string& path);

}  // namespace halvorn::shims
