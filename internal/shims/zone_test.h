// TZ set for as long as a guard lives, then the old value (or none) put back, so the local-time
// tests each run in a zone of their own. POSIX only, as the tests that use it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace halvorn::shims {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace halvorn::shims
