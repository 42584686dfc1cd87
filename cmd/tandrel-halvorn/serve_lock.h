// The lock that makes one serve per data folder, held for the daemon's life.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/socket.h"

namespace halvorn {

class ServeLock {
 public:
  // Takes the lock on `path` (created 0600); null when another process holds it.
  static base::Result<std::optional<ServeLock>> Take(const std::string& path);

 private:
  explicit ServeLock(base::Fd fd) : fd_(std::move(fd)) {}
  base::Fd fd_;
};

}  // namespace halvorn
