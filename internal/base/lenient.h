// Lenient coders for request bodies (see record.h): each takes only values of its JSON kind, and
// anything else reads as absent rather than failing, as callers of the control API rely on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace halvorn::base {

// A double as an integer: truncated toward zero; out-of-range values take the nearest end.
int64_t truncateClamped(double v);

namespace lenient {

struct String {
  static bool Take(const Json& v, std::string& out);
};

// A string that is not empty: "" reads as absent, so the member's default stands.
struct NonEmptyString {
  static bool Take(const Json& v, std::string& out);
};

// Any number: an integer as written, any other truncated toward zero; clamped to 64 bits.
struct Int {
  static bool Take(const Json& v, int64_t& out);
};

struct Double {
  static bool Take(const Json& v, double& out);
};

struct Bool {
  static bool Take(const Json& v, bool& out);
};

// An array or an object, kept as it is.
struct Array {
  static bool Take(const Json& v, Json& out);
};
struct Object {
  static bool Take(const Json& v, Json& out);
};

// An array, keeping the items `Elem` takes and dropping the rest.
template <typename Elem>
struct Items {
  template <typename V>
  static bool Take(const Json& v, std::vector<V>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& item : v) {
      V value{};
      if (Elem::Take(item, value)) out.push_back(std::move(value));
    }
    return true;
  }
};

// An object read as the lenient record T; anything else reads as absent.
template <Described T>
struct Nested {
  static bool Take(const Json& v, T& out) {
    if (!v.is_object()) return false;
    out = ReadLenient<T>(v);
    return true;
  }
};

}  // namespace lenient
}  // namespace halvorn::base
