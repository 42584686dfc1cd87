#include "base/strings.h"
#include "base/utf8.h"
#include "p2p/identity/identity.h"

namespace halvorn::p2p::identity {
namespace {

// A bare code is longer than this many code points.
constexpr size_t kMinBareCodeChars = 16;

bool codeChar(char32_t r) { return r == '-' || r == '_' || base::IsLetterOrNumber(r); }

bool isBareCode(std::string_view s) {
  size_t count = 0;
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    if (!codeChar(r.value)) return false;
    s.remove_prefix(static_cast<size_t>(r.size));
    ++count;
  }
  return count >= kMinBareCodeChars;
}

std::optional<std::string> firstValue(std::string_view rawQuery, std::string_view key) {
  for (auto& [k, v] : controlplane::QueryItems(rawQuery)) {
    if (k == key) return std::move(v);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Link> ParseLink(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty()) return std::nullopt;
  if (text.find("://") != std::string_view::npos) {
    auto u = controlplane::ParseURL(text);
    if (!u) return std::nullopt;
    std::string host = base::ToLowerASCII(u->Hostname());
    std::string path = base::ToLowerASCII(u->Path);
    bool qualifies =
        host == "enroll" || path.find("enroll") != std::string::npos || u->Scheme == "tandrel";
    if (!qualifies) return std::nullopt;
    auto code = firstValue(u->RawQuery, "code");
    if (!code || code->empty()) return std::nullopt;
    auto api = firstValue(u->RawQuery, "api");
    return Link{std::move(*code),
                api && !api->empty() ? std::move(*api) : std::string(kDefaultAPIBase)};
  }
  if (isBareCode(text)) return Link{std::string(text), std::string(kDefaultAPIBase)};
  return std::nullopt;
}

std::optional<std::string> QueryValue(std::string_view link, std::string_view key) {
  auto u = controlplane::ParseURL(base::TrimSpace(link));
  if (!u) return std::nullopt;
  return firstValue(u->RawQuery, key);
}

}  // namespace halvorn::p2p::identity
