#include "base/localtime.h"

namespace halvorn::base {

std::tm UTCFields(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

long LocalOffset(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

}  // namespace halvorn::base
