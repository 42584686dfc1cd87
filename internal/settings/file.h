// File operations behind the settings store.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::settings {

base::Result<std::string> readFile(const std::string& path);
// Writes `bytes` to `path` (created or truncated, permission 0600) and flushes them to disk.
base::Status writePrivate(const std::string& path, std::string_view bytes);
base::Status renameFile(const std::string& from, const std::string& to);

}  // namespace halvorn::settings
