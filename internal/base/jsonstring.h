// JSON strings written and read without building a document, for texts as large as a window's
// scrollback: the same bytes WriteJSON writes, the same text ParseJSON reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::base {

// Appends `text` as the JSON string WriteJSON writes for it.
void AppendJSONString(std::string& out, std::string_view text);

// The string a JSON string literal (quotes included, nothing around it) reads as, for valid
// UTF-8 text; none for anything else, which ParseJSON then judges.
std::optional<std::string> ParseJSONString(std::string_view literal);

}  // namespace halvorn::base
