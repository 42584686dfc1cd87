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
struct rawJSON {
  std::string_view text;
};

struct orderedField;
using ordered = std::vector<orderedField>;

// One JSON value: null, a boolean, an integer, a string, raw text, an ordered object or a list.
struct value {
  using list = std::vector<value>;
  std::variant<std::nullptr_t, bool, int64_t, std::string, rawJSON, ordered, list> v;

  // Defined below orderedField: building the variant needs every alternative complete.
  value(std::nullptr_t n = nullptr);
  value(bool b);
  value(int i);
  value(int64_t i);
  value(const char* s);
  value(std::string s);
  value(std::string_view s);
  value(rawJSON r);
  value(ordered o);
  value(list l);
};

struct orderedField {
  std::string K;
  value V;
};

inline value::value(std::nullptr_t n) : v(n) {}
inline value::value(bool b) : v(b) {}
inline value::value(int i) : v(int64_t{i}) {}
inline value::value(int64_t i) : v(i) {}
inline value::value(const char* s) : v(std::string(s)) {}
inline value::value(std::string s) : v(std::move(s)) {}
inline value::value(std::string_view s) : v(std::string(s)) {}
inline value::value(rawJSON r) : v(r) {}
inline value::value(ordered o) : v(std::move(o)) {}
inline value::value(list l) : v(std::move(l)) {}

// One value as compact JSON, with no trailing newline; fails only on raw text that is not JSON.
base::Result<std::string> marshalNoHTML(const value& v);
// An ordered object: "{", each key, ":" and value, "," between fields, "}".
base::Result<std::string> encodeOrdered(const ordered& o);

}  // namespace halvorn::delegation
