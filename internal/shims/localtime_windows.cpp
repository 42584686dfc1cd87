#include <time.h>

#include <cstring>

#include "base/localtime.h"
#include "shims/localtime_platform.h"

namespace halvorn::shims {
namespace {

// Zone abbreviations are short; the C runtime's own names are at most this long.
constexpr size_t kZoneNameMax = 64;

}  // namespace

bool localBreakdown(std::time_t t, std::tm& b, long& offset, std::string& zone) {
  // The C runtime reads TZ once; _tzset makes a changed zone take effect.
  _tzset();
  if (localtime_s(&b, &t) != 0) return false;
  offset = base::LocalOffset(t);
  // The runtime's zone names (_get_tzname is missing from the system runtime mingw links).
  const char* name = _tzname[b.tm_isdst > 0 ? 1 : 0];
  if (name != nullptr) zone = std::string(name, strnlen(name, kZoneNameMax));
  return true;
}

}  // namespace halvorn::shims
