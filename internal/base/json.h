// The one JSON writer for replies, records and documents.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvorn::base {

using Json = nlohmann::ordered_json;  // key order = insertion order
using SortedJson = nlohmann::json;    // keys sorted

// Compact (indent < 0) or indented JSON text, with "<", ">", "&", U+2028 and U+2029 written as
// \u escapes, invalid UTF-8 written as U+FFFD, and whole-number doubles written without ".0".
// Never throws.
std::string WriteJSON(const Json& value, int indent = -1);
std::string WriteJSON(const SortedJson& value, int indent = -1);

// Parses JSON text; a null optional-like result (discarded value) on any error. Never throws.
Json ParseJSON(std::string_view text, bool* ok = nullptr);

// Appends valid JSON text re-indented by two spaces a level, starting at nesting `depth`: only
// white space between tokens changes, so key order, number text and escapes stay byte for byte.
void AppendIndentedJSON(std::string& out, std::string_view value, int depth = 0);

}  // namespace halvorn::base
