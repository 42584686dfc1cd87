// The lock that makes one serve per data folder, held for the daemon's life.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace halvorn::daemon {

class ServeLock {
 public:
  // Takes the lock on `path` (created 0600); null when another process holds it.
  static base::Result<std::optional<ServeLock>> Take(const std::string& path);

 private:
  struct Held;  // the open, locked file; released with the last copy
  explicit ServeLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

}  // namespace halvorn::daemon
