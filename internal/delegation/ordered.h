// The JSON writer of the replies the delegation code makes itself: key order as built, compact,
// and `<`, `>` and `&` left as they are (the shared writer escapes them for everything else).
#pragma once

#include <cstdint>
#include <memory>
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
// The object and the list are held by pointer: a variant may not hold a vector of a type that is
// not complete yet, and both are built once and only read.
struct value {
  using list = std::vector<value>;
  std::variant<std::nullptr_t, bool, int64_t, std::string, rawJSON, std::shared_ptr<const ordered>,
               std::shared_ptr<const list>>
      v;

  value(std::nullptr_t n = nullptr) : v(n) {}
  value(bool b) : v(b) {}
  value(int i) : v(int64_t{i}) {}
  value(int64_t i) : v(i) {}
  value(const char* s) : v(std::string(s)) {}
  value(std::string s) : v(std::move(s)) {}
  value(std::string_view s) : v(std::string(s)) {}
  value(rawJSON r) : v(r) {}
  value(ordered o);
  value(list l) : v(std::make_shared<const list>(std::move(l))) {}
};

struct orderedField {
  std::string K;
  value V;
};

inline value::value(ordered o) : v(std::make_shared<const ordered>(std::move(o))) {}

// One value as compact JSON, with no trailing newline; fails only on raw text that is not JSON.
base::Result<std::string> marshalNoHTML(const value& v);
// An ordered object: "{", each key, ":" and value, "," between fields, "}".
base::Result<std::string> encodeOrdered(const ordered& o);

}  // namespace halvorn::delegation
