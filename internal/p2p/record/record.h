// Records described once as a list of (JSON key, member) pairs; the compact writer and the reader
// both derive from that list. A record type T opts in with a function found by argument lookup:
//
//   constexpr auto Fields(const Candidate*) {
//     return std::make_tuple(record::F("kind", &Candidate::Kind), ...);
//   }
//
// Writing keeps the list's order; std::optional members are left out when absent and
// OmitEmpty members when empty. Reading ignores unknown keys and treats null as absent, but a
// present value of the wrong JSON type is an error (integers must be integral and in range).
// Other value types plug in with WriteValue(std::string&, const V&) and
// ReadValue(const base::Json&, V&) overloads beside them.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace halvorn::p2p::record {

template <typename T, typename M>
struct Field {
  std::string_view key;
  M T::*member;
  bool omitEmpty;
};

template <typename T, typename M>
constexpr Field<T, M> F(std::string_view key, M T::*member) {
  return {key, member, false};
}
// Left out of the output when the value is empty (strings, lists).
template <typename T, typename M>
constexpr Field<T, M> OmitEmpty(std::string_view key, M T::*member) {
  return {key, member, true};
}

template <typename T>
concept Described = requires(const T* p) {
  Fields(p);
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The JSON text of a string (the system's escaping).
void WriteString(std::string& out, std::string_view s);
void WriteInt(std::string& out, long long v);
base::Error TypeError(std::string_view want);

inline void WriteValue(std::string& out, const std::string& v) { WriteString(out, v); }
inline void WriteValue(std::string& out, bool v) { out += v ? "true" : "false"; }
template <std::integral I>
requires(!std::same_as<I, bool>) void WriteValue(std::string& out, I v) {
  WriteInt(out, static_cast<long long>(v));
}
template <Described T>
void WriteValue(std::string& out, const T& r);
template <typename V>
void WriteValue(std::string& out, const std::vector<V>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    WriteValue(out, list[i]);
  }
  out += ']';
}

template <Described T>
void WriteValue(std::string& out, const T& r) {
  out += '{';
  bool first = true;
  auto one = [&](const auto& field) {
    const auto& v = r.*(field.member);
    using V = std::remove_cvref_t<decltype(v)>;
    if constexpr (IsOptional<V>::value) {
      if (!v) return;
    } else if constexpr (requires { v.empty(); }) {
      if (field.omitEmpty && v.empty()) return;
    }
    if (!first) out += ',';
    first = false;
    WriteString(out, field.key);
    out += ':';
    if constexpr (IsOptional<V>::value) {
      WriteValue(out, *v);
    } else {
      WriteValue(out, v);
    }
  };
  std::apply([&](const auto&... fields) { (one(fields), ...); },
             Fields(static_cast<const T*>(nullptr)));
  out += '}';
}

// The compact JSON text of a described record.
template <Described T>
std::string Write(const T& r) {
  std::string out;
  WriteValue(out, r);
  return out;
}

inline base::Status ReadValue(const base::Json& j, std::string& v) {
  if (!j.is_string()) return base::Fail(TypeError("a string"));
  v = j.get_ref<const std::string&>();
  return {};
}
inline base::Status ReadValue(const base::Json& j, bool& v) {
  if (!j.is_boolean()) return base::Fail(TypeError("a boolean"));
  v = j.get<bool>();
  return {};
}
template <std::integral I>
requires(!std::same_as<I, bool>) base::Status ReadValue(const base::Json& j, I& v) {
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return base::Fail(TypeError("an integer in range"));
    }
    v = static_cast<I>(u);
    return {};
  }
  if (!j.is_number_integer()) return base::Fail(TypeError("an integer"));
  auto s = j.get<std::int64_t>();
  if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
      (s > 0 &&
       static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))) {
    return base::Fail(TypeError("an integer in range"));
  }
  v = static_cast<I>(s);
  return {};
}
template <Described T>
base::Status ReadValue(const base::Json& j, T& r);
template <typename V>
base::Status ReadValue(const base::Json& j, std::vector<V>& list) {
  if (!j.is_array()) return base::Fail(TypeError("a list"));
  list.clear();
  list.reserve(j.size());
  for (const auto& item : j) {
    V v{};
    if (!item.is_null()) {
      if (auto st = ReadValue(item, v); !st) return st;
    }
    list.push_back(std::move(v));
  }
  return {};
}

template <Described T>
base::Status ReadValue(const base::Json& j, T& r) {
  if (!j.is_object()) return base::Fail(TypeError("an object"));
  base::Status result;
  auto one = [&](const auto& field) {
    if (!result) return;
    auto it = j.find(std::string(field.key));
    if (it == j.end() || it->is_null()) return;
    auto& v = r.*(field.member);
    using V = std::remove_cvref_t<decltype(v)>;
    base::Status st;
    if constexpr (IsOptional<V>::value) {
      typename V::value_type inner{};
      st = ReadValue(*it, inner);
      if (st) v = std::move(inner);
    } else {
      st = ReadValue(*it, v);
    }
    if (!st) result = base::Fail(st.error().Wrap(fmt::format("json: {}", field.key)));
  };
  std::apply([&](const auto&... fields) { (one(fields), ...); },
             Fields(static_cast<const T*>(nullptr)));
  return result;
}

// A described record from JSON text (an object; trailing text is an error).
template <Described T>
base::Result<T> Parse(std::string_view text) {
  bool ok = false;
  base::Json j = base::ParseJSON(text, &ok);
  if (!ok) return base::Fail(base::Error("json: not valid JSON"));
  T r{};
  if (auto st = ReadValue(j, r); !st) return base::Fail(st.error());
  return r;
}

}  // namespace halvorn::p2p::record
