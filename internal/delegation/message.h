// Incoming JSON-RPC lines as JSON objects whose member values stay raw, so that an id goes back
// byte for byte as it came (a generic decoder would turn 1.50 into 1.5).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn::delegation {

// One top-level member: its decoded key and its value's bytes as they stand in the text.
struct Member {
  std::string key;
  std::string_view raw;
};

// The members of one JSON object, in text order; views into the text it was parsed from.
class Message {
 public:
  // None when `text` is not exactly one JSON object (a `null` included), white space around it
  // allowed.
  static std::optional<Message> Parse(std::string_view text);

  // The raw value of the member named `key`; the last one when the key repeats, as a generic
  // decoder keeps it.
  std::optional<std::string_view> Get(std::string_view key) const;
  bool Has(std::string_view key) const { return Get(key).has_value(); }
  std::span<const Member> Members() const { return members_; }

 private:
  std::vector<Member> members_;
};

// Whether `text` is exactly one JSON value, white space around it allowed.
bool ValidJSON(std::string_view text);

// `raw`, a valid JSON value, without its insignificant white space.
std::string CompactJSON(std::string_view raw);

// The text of the JSON string `raw`; none when `raw` is not a JSON string. Escapes are
// resolved; a lone surrogate escape and invalid UTF-8 become U+FFFD.
std::optional<std::string> DecodeString(std::string_view raw);

// The number `raw` as a double; none when `raw` is not a JSON number.
std::optional<double> DecodeNumber(std::string_view raw);

// Whether `raw` is a JSON array with at least one element.
bool NonEmptyArray(std::string_view raw);

}  // namespace halvorn::delegation
