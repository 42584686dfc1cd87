#include "term/folder.h"

#include <cctype>

#include "base/utf8.h"

namespace halvorn::term {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool SameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

bool HasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s.substr(i));
    if (IsControl(r.value)) return true;
    i += static_cast<std::size_t>(r.size);
  }
  return false;
}

bool Absolute(std::string_view p, PathStyle style) {
  if (style == PathStyle::kPosix) return !p.empty() && p[0] == '/';
  return p.size() >= 3 && IsLetter(p[0]) && p[1] == ':' && p[2] == '\\';
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string NativeCwd(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return std::string(path);
  std::string out;
  if (path.size() >= 3 && path[0] == '/' && IsLetter(path[1]) && path[2] == ':') {
    out = path.substr(1);
  } else if (path.size() >= 2 && path[0] == '/' && IsLetter(path[1]) &&
             (path.size() == 2 || path[2] == '/')) {
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(path[1])));
    out += ':';
    out += path.size() == 2 ? std::string_view("/") : path.substr(2);
  } else {
    out = path;
  }
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::optional<std::string> Osc7Path(std::string_view text, PathStyle style,
                                    std::string_view hostName) {
  constexpr std::string_view kScheme = "file://";
  std::string_view path = text;
  if (text.starts_with(kScheme)) {
    std::string_view rest = text.substr(kScheme.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !SameHost(host, "localhost") && !SameHost(host, hostName)) {
      return std::nullopt;
    }
    path = rest.substr(slash);
  }
  std::string decoded = PercentDecode(path);
  if (HasControl(decoded) || decoded.starts_with("//") || decoded.starts_with("\\\\")) {
    return std::nullopt;
  }
  std::string native = NativeCwd(decoded, style);
  if (native.starts_with("\\\\") || native.starts_with("//") || !Absolute(native, style)) {
    return std::nullopt;
  }
  return native;
}

std::string CleanTitle(std::string_view raw) {
  std::string valid = base::ToValidUTF8(raw);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    base::Rune r = base::DecodeRune(std::string_view(valid).substr(i));
    if (!IsControl(r.value)) out.append(valid, i, static_cast<std::size_t>(r.size));
    i += static_cast<std::size_t>(r.size);
  }
  return out;
}

}  // namespace halvorn::term
