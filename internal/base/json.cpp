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

// The next byte that may need an escape ("<", ">", "&", or the lead byte of U+2028/U+2029).
size_t nextSpecial(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<' || c == '>' || c == '&' || c == '\xe2') return i;
  }
  return std::string::npos;
}

// Copies the runs between the characters to escape whole: replies carry megabytes of Base64.
std::string escapeHTMLSafe(std::string text) {
  size_t at = nextSpecial(text, 0);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  size_t copied = 0;
  for (; at != std::string::npos; at = nextSpecial(text, at)) {
    out.append(text, copied, at - copied);
    char c = text[at];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (at + 2 < text.size() && text[at + 1] == '\x80' &&
               (text[at + 2] == '\xa8' || text[at + 2] == '\xa9')) {
      out += text[at + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      at += 2;
    } else {
      out += c;
    }
    copied = ++at;
  }
  out.append(text, copied);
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
  return escapeHTMLSafe(std::move(text));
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
