#include "json_indent.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace halvorn {

std::optional<std::string> IndentJSON(std::string_view text) {
  if (!nlohmann::json::accept(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 2);
  base::AppendIndentedJSON(out, text);
  return out;
}

}  // namespace halvorn
