#include "base/lenient.h"

#include <cmath>
#include <limits>

namespace halvorn::base {

int64_t truncateClamped(double v) {
  // 2^63 is exact as a double; every double below it (and at or above -2^63) converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(v));
}

namespace lenient {

bool String::Take(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool NonEmptyString::Take(const Json& v, std::string& out) {
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return false;
  out = v.get<std::string>();
  return true;
}

bool Int::Take(const Json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    out = u > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    out = v.get<int64_t>();
  } else if (v.is_number()) {
    out = truncateClamped(v.get<double>());
  } else {
    return false;
  }
  return true;
}

bool Double::Take(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool Bool::Take(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool Array::Take(const Json& v, Json& out) {
  if (!v.is_array()) return false;
  out = v;
  return true;
}

bool Object::Take(const Json& v, Json& out) {
  if (!v.is_object()) return false;
  out = v;
  return true;
}

}  // namespace lenient
}  // namespace halvorn::base
