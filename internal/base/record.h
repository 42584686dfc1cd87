// JSON records described once; both the writer and the reader derive from that description.
//
//   struct Point { int64_t X = 0; std::optional<std::string> Label; SysTime At{}; };
//   constexpr auto describe(base::RecordOf<Point>) {  // beside Point, found by lookup
//     return base::Record("Point", base::Field("x", &Point::X),
//                         base::Field("label", &Point::Label),  // optional: written when set
//                         base::Field<base::NanoTime>("at", &Point::At, base::OmitEmpty));
//   }
//   base::Json j = base::ToJson(point);  base::Status s = base::FromJson(j, point);
//
// Keys are written in the order described; `OmitEmpty` leaves out "", 0, false, empty lists and
// maps. Reading: an absent key or a null keeps the zero value, unknown keys are ignored, and the
// first key of the wrong type fails ("json: cannot unmarshal string into field Point.x of type
// int64"). Member types pick their coding (strings, bools, integers, doubles, vectors, string
// maps, described records, Json); name a coder for the rest (`Base64`, `NanoTime`, `JsonObject`,
// `List<Base64>`), or write one of your own (the interface is below) for another text form.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"

namespace halvorn::base {

// The tag `describe` is looked up with, so a record's description lives beside the record.
template <typename T>
struct RecordOf {};

enum class Presence { Always, OmitEmpty };
inline constexpr Presence OmitEmpty = Presence::OmitEmpty;

// Where a value is read, for messages ("field Point.x").
struct FieldAt {
  std::string_view record;
  std::string_view key;
  Error TypeError(const Json& got, std::string_view want) const;
};

// "object", "array", "string", "bool", "number" or "value", as the messages name JSON kinds.
std::string_view JsonKind(const Json& v);

// A coder writes a member's value and reads it back (a field's null never reaches it; a list's
// null items do):
//   static std::string Name();  static Json Write(const V&);
//   static Status Read(const Json&, V&, const FieldAt&);
// A lenient coder (base/lenient.h) only reads, and never fails: a value it does not take reads
// as absent, so the member keeps its default:
//   static bool Take(const Json&, V&);
struct String {
  static std::string Name() { return "string"; }
  static Json Write(const std::string& v) { return v; }
  static Status Read(const Json& v, std::string& out, const FieldAt& at);
};

struct Bool {
  static std::string Name() { return "bool"; }
  static Json Write(bool v) { return v; }
  static Status Read(const Json& v, bool& out, const FieldAt& at);
};

template <std::integral T>
struct Int {
  static std::string Name() {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  }
  static Json Write(T v) { return v; }
  static Status Read(const Json& v, T& out, const FieldAt& at) {
    if (v.is_number_unsigned() && std::in_range<T>(v.get<uint64_t>())) {
      out = static_cast<T>(v.get<uint64_t>());
    } else if (v.is_number_integer() && !v.is_number_unsigned() &&
               std::in_range<T>(v.get<int64_t>())) {
      out = static_cast<T>(v.get<int64_t>());
    } else {
      return Fail(at.TypeError(v, Name()));
    }
    return {};
  }
};

struct Float {
  static std::string Name() { return "float64"; }
  static Json Write(double v) { return v; }
  static Status Read(const Json& v, double& out, const FieldAt& at);
};

// Bytes held in a std::string, as padded standard Base64 text.
struct Base64 {
  static std::string Name() { return "[]byte"; }
  static Json Write(const std::string& v);
  static Status Read(const Json& v, std::string& out, const FieldAt& at);
};

// RFC 3339 in the local zone with up to nine fractional digits (FormatRFC3339Nano); the zero
// time point reads and writes as "0001-01-01T00:00:00Z".
struct NanoTime {
  static std::string Name() { return "time"; }
  static Json Write(SysTime v);
  static Status Read(const Json& v, SysTime& out, const FieldAt& at);
};

// Any JSON value, kept as it is.
struct AnyJson {
  static std::string Name() { return "value"; }
  static Json Write(const Json& v) { return v; }
  static Status Read(const Json& v, Json& out, const FieldAt&) {
    out = v;
    return {};
  }
};

// A JSON object, kept as it is (a nested record decoded later, by whoever knows its type).
struct JsonObject {
  static std::string Name() { return "object"; }
  static Json Write(const Json& v) { return v; }
  static Status Read(const Json& v, Json& out, const FieldAt& at);
};

template <typename T>
concept Described = requires {
  describe(RecordOf<T>{});
};

template <typename C, typename M, typename Coder>
struct FieldDesc {
  const char* key;
  M C::*member;
  Presence presence;
};

template <typename... F>
struct RecordDesc {
  const char* name;  // the type as messages name it
  std::tuple<F...> fields;
};

template <typename... F>
constexpr RecordDesc<F...> Record(const char* name, F... fields) {
  return {name, {fields...}};
}

namespace record_detail {

template <typename T>
struct OptionalOf {
  using type = T;
  static constexpr bool value = false;
};
template <typename T>
struct OptionalOf<std::optional<T>> {
  using type = T;
  static constexpr bool value = true;
};

template <typename V>
struct DefaultCoderOf;

}  // namespace record_detail

// The coding a member type gets when its field names none.
template <typename V>
using DefaultCoder = typename record_detail::DefaultCoderOf<V>::type;

namespace record_detail {
template <typename Coder, typename V>
struct CoderFor {
  using type = Coder;
};
template <typename V>
struct CoderFor<void, V> {
  using type = DefaultCoder<V>;
};
}  // namespace record_detail

// A field: its key, its member and, for an optional member, a value written only when set.
// `Coder` names the coding of the (optional's) value when the member's type does not say it.
template <typename Coder = void, typename C, typename M>
constexpr auto Field(const char* key, M C::*member, Presence presence = Presence::Always) {
  using V = typename record_detail::OptionalOf<M>::type;
  return FieldDesc<C, M, typename record_detail::CoderFor<Coder, V>::type>{key, member, presence};
}

// A list of values of one coding.
template <typename Elem>
struct List {
  static std::string Name() { return "[]" + Elem::Name(); }
  template <typename V>
  static Json Write(const std::vector<V>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(Elem::Write(item));
    return out;
  }
  template <typename V>
  static Status Read(const Json& v, std::vector<V>& out, const FieldAt& at) {
    if (!v.is_array()) return Fail(at.TypeError(v, Name()));
    std::vector<V> items;
    items.reserve(v.size());
    for (const auto& e : v) {
      if (auto s = Elem::Read(e, items.emplace_back(), at); !s) return s;
    }
    out = std::move(items);
    return {};
  }
};

// An object of string keys to values of one coding.
template <typename Elem>
struct Map {
  static std::string Name() { return "map[string]" + Elem::Name(); }
  template <typename V>
  static Json Write(const std::map<std::string, V>& items) {
    Json out = Json::object();
    for (const auto& [k, item] : items) out[k] = Elem::Write(item);
    return out;
  }
  template <typename V>
  static Status Read(const Json& v, std::map<std::string, V>& out, const FieldAt& at) {
    if (!v.is_object()) return Fail(at.TypeError(v, Name()));
    std::map<std::string, V> items;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (auto s = Elem::Read(*it, items[it.key()], at); !s) return s;
    }
    out = std::move(items);
    return {};
  }
};

template <Described T>
Json ToJson(const T& record);
template <Described T>
Status FromJson(const Json& j, T& record);

// A described record inside another.
template <Described T>
struct Nested {
  static std::string Name() { return describe(RecordOf<T>{}).name; }
  static Json Write(const T& v) { return ToJson(v); }
  static Status Read(const Json& v, T& out, const FieldAt& at) {
    if (!v.is_object() && !v.is_null()) return Fail(at.TypeError(v, Name()));
    return FromJson(v, out);
  }
};

namespace record_detail {

template <typename V>
struct DefaultCoderOf {
  static_assert(Described<V>, "no coding for this member type: name a coder in its Field");
  using type = Nested<V>;
};
template <>
struct DefaultCoderOf<std::string> {
  using type = String;
};
template <>
struct DefaultCoderOf<bool> {
  using type = Bool;
};
template <std::integral V>
struct DefaultCoderOf<V> {
  using type = Int<V>;
};
template <>
struct DefaultCoderOf<double> {
  using type = Float;
};
template <>
struct DefaultCoderOf<Json> {
  using type = AnyJson;
};
template <typename V>
struct DefaultCoderOf<std::vector<V>> {
  using type = List<DefaultCoder<V>>;
};
template <typename V>
struct DefaultCoderOf<std::map<std::string, V>> {
  using type = Map<DefaultCoder<V>>;
};

template <typename V>
bool isEmpty(const V& v) {
  if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return v == V{};
  }
}

template <typename C, typename M, typename K>
void writeField(Json& out, const C& record, const FieldDesc<C, M, K>& f) {
  const M& v = record.*f.member;
  if constexpr (OptionalOf<M>::value) {
    if (v) out[f.key] = K::Write(*v);
  } else {
    if (f.presence == Presence::OmitEmpty && isEmpty(v)) return;
    out[f.key] = K::Write(v);
  }
}

template <typename K, typename V>
concept lenientCoder = requires(const Json& j, V& v) {
  { K::Take(j, v) } -> std::same_as<bool>;
};

template <typename F>
struct LenientField : std::false_type {};
template <typename C, typename M, typename K>
struct LenientField<FieldDesc<C, M, K>>
    : std::bool_constant<lenientCoder<K, typename OptionalOf<M>::type>> {};

template <typename Fields>
struct AllLenient;
template <typename... F>
struct AllLenient<std::tuple<F...>> : std::bool_constant<(LenientField<F>::value && ...)> {};

template <typename C, typename M, typename K>
Status readField(const Json& in, C& record, const FieldDesc<C, M, K>& f, std::string_view name) {
  auto it = in.find(f.key);
  if (it == in.end() || it->is_null()) return {};
  FieldAt at{name, f.key};
  M& v = record.*f.member;
  using V = typename OptionalOf<M>::type;
  if constexpr (lenientCoder<K, V>) {
    if constexpr (OptionalOf<M>::value) {
      V value{};
      if (K::Take(*it, value)) v = std::move(value);
    } else {
      (void)K::Take(*it, v);
    }
    return {};
  } else if constexpr (OptionalOf<M>::value) {
    typename OptionalOf<M>::type value{};
    if (auto s = K::Read(*it, value, at); !s) return s;
    v = std::move(value);
    return {};
  } else {
    return K::Read(*it, v, at);
  }
}

Status notARecord(const Json& j, std::string_view name);

}  // namespace record_detail

template <Described T>
Json ToJson(const T& record) {
  constexpr auto desc = describe(RecordOf<T>{});
  Json out = Json::object();
  std::apply([&](const auto&... f) { (record_detail::writeField(out, record, f), ...); },
             desc.fields);
  return out;
}

template <Described T>
Status FromJson(const Json& j, T& record) {
  constexpr auto desc = describe(RecordOf<T>{});
  if (j.is_null()) return {};
  if (!j.is_object()) return record_detail::notARecord(j, desc.name);
  Status s;
  std::apply(
      [&](const auto&... f) {
        (void)((s = record_detail::readField(j, record, f, desc.name)).has_value() && ...);
      },
      desc.fields);
  return s;
}

// A record whose fields all have lenient coders, read from a request body: a body that is not
// an object reads as all fields absent.
template <Described T>
T ReadLenient(const Json& j) {
  using Fields = decltype(describe(RecordOf<T>{}).fields);
  static_assert(record_detail::AllLenient<Fields>::value, "every field needs a lenient coder");
  T out;
  (void)FromJson(j, out);  // cannot fail on an object; on anything else nothing was read
  return out;
}

// A list of records: null reads as none; anything but an array fails.
template <Described T>
Json ToJson(const std::vector<T>& items) {
  return List<Nested<T>>::Write(items);
}

template <Described T>
Status FromJson(const Json& j, std::vector<T>& out) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return Failf("json: cannot unmarshal {} into a list", j.type_name());
  for (const auto& e : j) {
    if (auto s = FromJson(e, out.emplace_back()); !s) return s;
  }
  return {};
}

}  // namespace halvorn::base
