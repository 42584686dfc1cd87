#include "base/jsonbody.h"

#include "base/lenient.h"

namespace halvorn::base {
namespace {

template <typename Coder, typename V>
std::optional<V> take(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  V out{};
  if (it == body.end() || !Coder::Take(*it, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> bodyString(const Json& body, const char* key) {
  return take<lenient::String, std::string>(body, key);
}

std::string bodyStringOr(const Json& body, const char* key, const std::string& def) {
  return take<lenient::NonEmptyString, std::string>(body, key).value_or(def);
}

std::optional<double> bodyNumber(const Json& body, const char* key) {
  return take<lenient::Double, double>(body, key);
}

std::optional<int64_t> bodyInt(const Json& body, const char* key) {
  return take<lenient::Int, int64_t>(body, key);
}

std::optional<bool> bodyBool(const Json& body, const char* key) {
  return take<lenient::Bool, bool>(body, key);
}

const Json* bodyArray(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it != body.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace halvorn::base
