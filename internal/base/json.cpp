#include "base/json.h"

#include <cmath>

namespace halvorn::base {
namespace {

// Whole-number doubles become integers so that 5.0 is written "5" as the peers expect.
template <typename J>
void normaliseNumbers(J& v) {
  if (v.is_number_float()) {
    double d = v.template get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) {
      v = static_cast<std::int64_t>(d);
    }
    return;
  }
  if (v.is_structured()) {
    for (auto& child : v) normaliseNumbers(child);
  }
}

template <typename J>
bool hasFloat(const J& v) {
  if (v.is_number_float()) return true;
  if (v.is_structured()) {
    for (const auto& child : v) {
      if (hasFloat(child)) return true;
    }
  }
  return false;
}

std::string escapeHTMLSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\xe2':
        if (i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

template <typename J>
std::string write(const J& value, int indent) {
  std::string text;
  try {
    if (hasFloat(value)) {
      J copy = value;
      normaliseNumbers(copy);
      text = copy.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
    } else {
      text = value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
  } catch (const std::exception&) {
    return "null";
  }
  return escapeHTMLSafe(text);
}

}  // namespace

std::string WriteJSON(const Json& value, int indent) { return write(value, indent); }
std::string WriteJSON(const SortedJson& value, int indent) { return write(value, indent); }

Json ParseJSON(std::string_view text, bool* ok) {
  Json v = Json::parse(text.begin(), text.end(), nullptr, false);
  bool good = !v.is_discarded();
  if (ok) *ok = good;
  return good ? v : Json();
}

}  // namespace halvorn::base
