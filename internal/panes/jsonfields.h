// Strict, lenient-on-absence field reading for the wire records: an absent key or a null keeps
// the zero value, a key of the wrong type is the first error, unknown keys are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"

namespace halvorn::panes {

class JsonFields {
 public:
  // `record` names the type in messages ("json: cannot unmarshal string into field x.y ...").
  JsonFields(const base::Json& obj, const char* record);

  void Str(const char* key, std::string& out);
  void Bool(const char* key, bool& out);
  void OptBool(const char* key, std::optional<bool>& out);
  void Int(const char* key, int64_t& out);
  void OptInt(const char* key, std::optional<int64_t>& out);
  void Strings(const char* key, std::vector<std::string>& out);
  void StringMap(const char* key, std::map<std::string, std::string>& out);
  void Object(const char* key, std::optional<base::Json>& out);
  void Bytes(const char* key, std::string& out);  // Base64 text
  void Time(const char* key, base::SysTime& out);

  // The first error, or success; also fails when the value itself was not an object.
  base::Status Done() const;

 private:
  const base::Json* find(const char* key);
  void typeError(const base::Json& v, const char* key, const char* want);
  const base::Json& obj_;
  const char* record_;
  std::optional<base::Error> err_;
};

}  // namespace halvorn::panes
