#include <time.h>

#include "shims/localtime_platform.h"

namespace halvorn::shims {

bool localBreakdown(std::time_t t, std::tm& b, long& offset, std::string& zone) {
  // localtime_r need not look at TZ again; tzset makes a changed zone take effect.
  tzset();
  if (!localtime_r(&t, &b)) return false;
  offset = b.tm_gmtoff;
  zone = b.tm_zone ? b.tm_zone : "";
  return true;
}

}  // namespace halvorn::shims
