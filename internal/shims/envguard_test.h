// Process environment that a test sets for as long as a guard lives, then the old value (or
// none) put back, so cases that read the environment each see their own.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "base/env.h"

namespace halvorn::shims {

// One variable set to `value`, or removed when it is null.
class EnvGuard {
 public:
  EnvGuard(std::string name, const char* value)
      : name_(std::move(name)), old_(base::LookupEnv(name_)) {
    set(value ? std::optional<std::string>(value) : std::nullopt);
  }
  ~EnvGuard() { set(old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      base::Setenv(name_, *value);
    } else {
      base::Unsetenv(name_);
    }
  }

  const std::string name_;
  const std::optional<std::string> old_;
};

// TZ, with the C library told of each change, so the local-time tests each run in a zone of
// their own. POSIX only, as the tests that use it.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) : tz_(std::in_place, "TZ", tz) { tzset(); }
  ~ZoneGuard() {
    tz_.reset();
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<EnvGuard> tz_;
};

}  // namespace halvorn::shims
