#include "base/record.h"

#include "base/base64.h"

namespace halvorn::base {

std::string_view JsonKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "number";
    default:
      return "value";
  }
}

Error FieldAt::TypeError(const Json& got, std::string_view want) const {
  return Errorf("json: cannot unmarshal {} into field {}.{} of type {}", JsonKind(got), record, key,
                want);
}

Status String::Read(const Json& v, std::string& out, const FieldAt& at) {
  if (!v.is_string()) return Fail(at.TypeError(v, Name()));
  out = v.get<std::string>();
  return {};
}

Status Bool::Read(const Json& v, bool& out, const FieldAt& at) {
  if (!v.is_boolean()) return Fail(at.TypeError(v, Name()));
  out = v.get<bool>();
  return {};
}

Status Float::Read(const Json& v, double& out, const FieldAt& at) {
  if (!v.is_number()) return Fail(at.TypeError(v, Name()));
  out = v.get<double>();
  return {};
}

Json Base64::Write(const std::string& v) { return Base64Encode(v); }

Status Base64::Read(const Json& v, std::string& out, const FieldAt& at) {
  if (!v.is_string()) return Fail(at.TypeError(v, Name()));
  auto decoded = Base64Decode(v.get_ref<const std::string&>());
  if (!decoded) return Failf("illegal base64 data in field {}.{}", at.record, at.key);
  out = std::move(*decoded);
  return {};
}

namespace {
constexpr std::string_view zeroTime = "0001-01-01T00:00:00Z";
}  // namespace

Json NanoTime::Write(SysTime v) { return FormatRFC3339Nano(v); }

Status NanoTime::Read(const Json& v, SysTime& out, const FieldAt& at) {
  if (!v.is_string()) return Fail(at.TypeError(v, Name()));
  const auto& text = v.get_ref<const std::string&>();
  if (text == zeroTime) {
    out = SysTime{};
    return {};
  }
  auto t = ParseUTC(text);
  if (!t) return Failf("parsing time {} in field {}.{}", WriteJSON(v), at.record, at.key);
  out = *t;
  return {};
}

Status JsonObject::Read(const Json& v, Json& out, const FieldAt& at) {
  if (!v.is_object()) return Fail(at.TypeError(v, Name()));
  out = v;
  return {};
}

namespace record_detail {
Status notARecord(const Json& j, std::string_view name) {
  return Failf("json: cannot unmarshal {} into value of type {}", JsonKind(j), name);
}
}  // namespace record_detail

}  // namespace halvorn::base
