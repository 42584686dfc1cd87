#include "panes/jsonfields.h"

#include "base/base64.h"

namespace halvorn::panes {

using base::Json;

namespace {
const char* kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number";
    default: return "value";
  }
}
}  // namespace

JsonFields::JsonFields(const Json& obj, const char* record) : obj_(obj), record_(record) {
  if (!obj_.is_null() && !obj_.is_object()) {
    err_ = base::Errorf("json: cannot unmarshal {} into value of type {}", kindOf(obj_), record_);
  }
}

const Json* JsonFields::find(const char* key) {
  if (err_ || !obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

void JsonFields::typeError(const Json& v, const char* key, const char* want) {
  err_ = base::Errorf("json: cannot unmarshal {} into field {}.{} of type {}", kindOf(v), record_,
                      key, want);
}

void JsonFields::Str(const char* key, std::string& out) {
  if (auto* v = find(key)) {
    if (!v->is_string()) return typeError(*v, key, "string");
    out = v->get<std::string>();
  }
}

void JsonFields::Bool(const char* key, bool& out) {
  if (auto* v = find(key)) {
    if (!v->is_boolean()) return typeError(*v, key, "bool");
    out = v->get<bool>();
  }
}

void JsonFields::OptBool(const char* key, std::optional<bool>& out) {
  if (auto* v = find(key)) {
    if (!v->is_boolean()) return typeError(*v, key, "bool");
    out = v->get<bool>();
  }
}

void JsonFields::Int(const char* key, int64_t& out) {
  std::optional<int64_t> v;
  OptInt(key, v);
  if (v) out = *v;
}

void JsonFields::OptInt(const char* key, std::optional<int64_t>& out) {
  if (auto* v = find(key)) {
    if (v->is_number_unsigned()) {
      if (v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        return typeError(*v, key, "int64");
      }
      out = static_cast<int64_t>(v->get<uint64_t>());
    } else if (v->is_number_integer()) {
      out = v->get<int64_t>();
    } else {
      typeError(*v, key, "int64");
    }
  }
}

void JsonFields::Strings(const char* key, std::vector<std::string>& out) {
  if (auto* v = find(key)) {
    if (!v->is_array()) return typeError(*v, key, "[]string");
    std::vector<std::string> items;
    for (const auto& e : *v) {
      if (!e.is_string()) return typeError(e, key, "string");
      items.push_back(e.get<std::string>());
    }
    out = std::move(items);
  }
}

void JsonFields::StringMap(const char* key, std::map<std::string, std::string>& out) {
  if (auto* v = find(key)) {
    if (!v->is_object()) return typeError(*v, key, "map[string]string");
    std::map<std::string, std::string> items;
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (!it->is_string()) return typeError(*it, key, "string");
      items[it.key()] = it->get<std::string>();
    }
    out = std::move(items);
  }
}

void JsonFields::Object(const char* key, std::optional<Json>& out) {
  if (auto* v = find(key)) {
    if (!v->is_object()) return typeError(*v, key, "object");
    out = *v;
  }
}

void JsonFields::Bytes(const char* key, std::string& out) {
  if (auto* v = find(key)) {
    if (!v->is_string()) return typeError(*v, key, "[]byte");
    auto decoded = base::Base64Decode(v->get<std::string>());
    if (!decoded) {
      err_ = base::Errorf("illegal base64 data in field {}.{}", record_, key);
      return;
    }
    out = std::move(*decoded);
  }
}

void JsonFields::Time(const char* key, base::SysTime& out) {
  if (auto* v = find(key)) {
    if (!v->is_string()) return typeError(*v, key, "time");
    const auto& text = v->get_ref<const std::string&>();
    if (text == "0001-01-01T00:00:00Z") {
      out = base::SysTime{};
      return;
    }
    auto t = base::ParseUTC(text);
    if (!t) {
      err_ = base::Errorf("parsing time {} in field {}.{}", base::WriteJSON(*v), record_, key);
      return;
    }
    out = *t;
  }
}

base::Status JsonFields::Done() const {
  if (err_) return base::Fail(*err_);
  return {};
}

}  // namespace halvorn::panes
