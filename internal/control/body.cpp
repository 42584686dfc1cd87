#include "control/body.h"

#include <cmath>
#include <limits>

namespace halvorn::control {
namespace {

const base::Json* member(const base::Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> bodyString(const base::Json& body, const char* key) {
  const base::Json* v = member(body, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string bodyStringOr(const base::Json& body, const char* key, const std::string& def) {
  auto v = bodyString(body, key);
  return v && !v->empty() ? *v : def;
}

std::optional<double> bodyNumber(const base::Json& body, const char* key) {
  const base::Json* v = member(body, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<int64_t> bodyInt(const base::Json& body, const char* key) {
  auto d = bodyNumber(body, key);
  if (!d) return std::nullopt;
  return truncateClamped(*d);
}

std::optional<bool> bodyBool(const base::Json& body, const char* key) {
  const base::Json* v = member(body, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

const base::Json* bodyArray(const base::Json& body, const char* key) {
  const base::Json* v = member(body, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

int64_t truncateClamped(double v) {
  // 2^63 is exact as a double; every double below it (and at or above -2^63) converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(v));
}

}  // namespace halvorn::control
