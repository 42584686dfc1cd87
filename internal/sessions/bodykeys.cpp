#include "sessions/bodykeys.h"

#include <cmath>
#include <limits>

namespace halvorn::sessions {
namespace {

const base::Json* member(const base::Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> bodyText(const base::Json& body, const char* key) {
  const base::Json* v = member(body, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> bodyWhole(const base::Json& body, const char* key) {
  const base::Json* v = member(body, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  // 2^63 is exact as a double; every double below it (and at or above -2^63) converts.
  constexpr double kLimit = 9223372036854775808.0;
  const double d = v->get<double>();
  if (std::isnan(d)) return 0;
  if (d >= kLimit) return std::numeric_limits<int64_t>::max();
  if (d < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(d));
}

std::optional<bool> bodyFlag(const base::Json& body, const char* key) {
  const base::Json* v = member(body, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace halvorn::sessions
