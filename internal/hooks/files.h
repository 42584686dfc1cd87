// The few file operations the hook files need, with their permissions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::hooks {

// Writes `bytes` to `path` + ".tmp" with permission `mode`, then renames it over `path`.
base::Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode);
// Writes `bytes` to `path` in place (created or truncated) with permission `mode`.
base::Status writeFile(const std::string& path, std::string_view bytes, unsigned mode);
// Removes `path`; a missing file is not an error.
base::Status removeFile(const std::string& path);
// The pending-question file of a virtual folder: written in place with the raw hook input, or
// removed. Failures are ignored.
void savePendingQuestion(std::string_view folder, std::string_view raw);
void clearPendingQuestion(std::string_view folder);

// The process's working folder, "" when it cannot be read.
std::string workingFolder();

}  // namespace halvorn::hooks
