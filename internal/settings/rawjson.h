// A JSON object read with each member's value kept as its exact source text, and the writer
// that puts such values back with new indentation only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn::settings {

// Members of a JSON object (later duplicates win), each value as its source text without
// surrounding white space. Null when `text` is not one valid JSON object ("null" reads as an
// empty object).
std::optional<std::map<std::string, std::string>> ScanObject(std::string_view text);

// The object with two-space indentation; values keep every token byte, only white space
// between tokens changes. Keys are written with the system's JSON escaping.
std::string WriteObject(const std::map<std::string, std::string>& members);

}  // namespace halvorn::settings
