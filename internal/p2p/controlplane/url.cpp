#include "p2p/controlplane/url.h"

#include "base/quote.h"
#include "base/strings.h"

namespace halvorn::p2p::controlplane {
namespace {

enum class Mode { Path, Host, Segment, Fragment };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      if (mode == Mode::Path) return c == '?';
      if (mode == Mode::Segment) return c == '/' || c == ';' || c == ',' || c == '?';
      if (mode == Mode::Fragment) return false;
      break;
  }
  if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (shouldEscape(c, mode)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Null on a bad escape; in a host, also on characters a host may not hold and on escapes of
// ASCII bytes other than "%25".
std::optional<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) return std::nullopt;
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return std::nullopt;
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 2;
      continue;
    }
    if (mode == Mode::Host && c < 0x80 && shouldEscape(c, mode)) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
    }
    return false;
  }
  return true;
}

// The encoded path is a valid form of itself: reserved characters and escapes only.
bool validEncodedPath(std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
    }
    if (shouldEscape(c, Mode::Path)) return false;
  }
  return true;
}

base::Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return base::Failf("missing ']' in host");
    if (!validOptionalPort(host.substr(close + 1))) {
      return base::Failf("invalid port {} after host", base::Quote(host.substr(close + 1)));
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) {
      return base::Failf("invalid port {} after host", base::Quote(host.substr(colon)));
    }
  }
  auto decoded = unescape(host, Mode::Host);
  if (!decoded) return base::Failf("invalid host {}", base::Quote(host));
  return *decoded;
}

bool hasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::Segment); }

std::string EscapeSegment(std::string_view s) {
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  return base::PercentEncode(s);
}

base::Result<URL> ParseURL(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return base::Failf("parse {}: {}", base::Quote(text), why);
  };
  if (hasControlByte(text)) return fail("invalid control character in URL");
  URL u;
  size_t hash = text.find('#');
  std::string_view rest = text.substr(0, hash);
  if (hash != std::string_view::npos) {
    auto frag = unescape(text.substr(hash + 1), Mode::Fragment);
    if (!frag) return fail("invalid URL escape");
    u.Fragment = *frag;
  }
  if (rest == "*") {
    u.Path = "*";
    return u;
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      for (char s : rest.substr(0, i)) {
        u.Scheme += static_cast<char>(s >= 'A' && s <= 'Z' ? s - 'A' + 'a' : s);
      }
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    size_t at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return fail(host.error().Message());
    u.Host = *host;
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo) || !PathUnescape(userinfo)) return fail("invalid userinfo");
      u.User = std::string(userinfo);
    }
  }
  auto path = unescape(rest, Mode::Path);
  if (!path) return fail("invalid URL escape");
  u.Path = *path;
  if (escape(u.Path, Mode::Path) != rest) u.RawPath = std::string(rest);
  return u;
}

namespace {

// Splits at the last ":" when a valid port follows it, then drops the brackets of IPv6.
std::pair<std::string, std::string> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort, port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {std::string(host), std::string(port)};
}

}  // namespace

std::string URL::Hostname() const { return splitHostPort(Host).first; }

std::string URL::Port() const { return splitHostPort(Host).second; }

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncodedPath(RawPath)) {
    auto decoded = unescape(RawPath, Mode::Path);
    if (decoded && *decoded == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return escape(Path, Mode::Path);
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!Host.empty() || !Path.empty() || User) out += "//";
      if (User) out += *User + "@";
      out += escape(Host, Mode::Host);
    }
    std::string path = EscapedPath();
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + escape(Fragment, Mode::Fragment);
  return out;
}

std::vector<std::pair<std::string, std::string>> QueryItems(std::string_view rawQuery) {
  std::vector<std::pair<std::string, std::string>> items;
  if (rawQuery.empty()) return items;
  size_t start = 0;
  while (true) {
    size_t amp = rawQuery.find('&', start);
    std::string_view part =
        rawQuery.substr(start, amp == std::string_view::npos ? amp : amp - start);
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    auto k = PathUnescape(key);
    auto v = PathUnescape(value);
    items.emplace_back(k ? *k : std::string(key), v ? *v : std::string(value));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

}  // namespace halvorn::p2p::controlplane
