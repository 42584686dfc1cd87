#include "base/jsonbody.h"

#include <cmath>
#include <limits>

namespace halvorn::base {
namespace {

const Json* member(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> bodyString(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string bodyStringOr(const Json& body, const char* key, const std::string& def) {
  auto v = bodyString(body, key);
  return v && !v->empty() ? *v : def;
}

std::optional<double> bodyNumber(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<int64_t> bodyInt(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return u > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return truncateClamped(v->get<double>());
}

std::optional<bool> bodyBool(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

const Json* bodyArray(const Json& body, const char* key) {
  const Json* v = member(body, key);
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

}  // namespace halvorn::base
