// The JSON writer of the replies the delegation code makes itself: key order as built, compact,
// and `<`, `>` and `&` left as they are (the shared writer escapes them for everything else).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace halvorn::delegation {

// JSON text kept as it is (an id as it came, the catalogue); only its white space is dropped.
struct RawJSON {
  std::string_view text;
};

struct OrderedField;
using Ordered = std::vector<OrderedField>;

// One JSON value: null, a boolean, an integer, a string, raw text, an ordered object or a list.
struct Value {
  using List = std::vector<Value>;
  std::variant<std::nullptr_t, bool, int64_t, std::string, RawJSON, Ordered, List> v;

  // Defined below orderedField: building the variant needs every alternative complete.
  Value(std::nullptr_t n = nullptr);
  Value(bool b);
  Value(int i);
  Value(int64_t i);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(RawJSON r);
  Value(Ordered o);
  Value(List l);
};

struct OrderedField {
  std::string K;
  Value V;
};

inline Value::Value(std::nullptr_t n) : v(n) {}
inline Value::Value(bool b) : v(b) {}
inline Value::Value(int i) : v(int64_t{i}) {}
inline Value::Value(int64_t i) : v(i) {}
inline Value::Value(const char* s) : v(std::string(s)) {}
inline Value::Value(std::string s) : v(std::move(s)) {}
inline Value::Value(std::string_view s) : v(std::string(s)) {}
inline Value::Value(RawJSON r) : v(r) {}
inline Value::Value(Ordered o) : v(std::move(o)) {}
inline Value::Value(List l) : v(std::move(l)) {}

// One value as compact JSON, with no trailing newline; fails only on raw text that is not JSON.
base::Result<std::string> marshalNoHTML(const Value& v);
// An ordered object: "{", each key, ":" and value, "," between fields, "}".
base::Result<std::string> encodeOrdered(const Ordered& o);

}  // namespace halvorn::delegation
