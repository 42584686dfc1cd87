// URLs parsed and rendered the way the control plane's other clients read them: the scheme
// lower-cased, an opaque form for "scheme:text", userinfo and host in the authority (host
// characters checked), the path percent-decoded with its encoded form kept when it differs,
// the raw query and the decoded fragment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace halvorn::p2p::controlplane {

struct URL {
  std::string Scheme;               // lower case
  std::string Opaque;               // the text after "scheme:" when it does not begin with "/"
  std::optional<std::string> User;  // the userinfo as written, when an "@" was present
  std::string Host;                 // host or host:port, IPv6 in brackets
  std::string Path;                 // decoded
  std::string RawPath;              // the encoded path when it is not the default encoding
  bool ForceQuery = false;          // a lone "?" at the end
  std::string RawQuery;
  std::string Fragment;  // decoded

  // The host without port or brackets.
  std::string Hostname() const;
  std::string Port() const;
  std::string EscapedPath() const;
  std::string String() const;
};

base::Result<URL> ParseURL(std::string_view text);

// Percent-escapes of two hex digits decoded ("+" stays "+"); null on a bad escape.
std::optional<std::string> PathUnescape(std::string_view s);
// The text as one path segment: every byte outside A-Z a-z 0-9 "-._~" escaped, and the dot
// segments "." and ".." escaped too, so the segment can never change the route.
std::string EscapeSegment(std::string_view s);

// The raw query split on "&", each part at its first "=", keys and values decoded as path
// segments (a part that fails to decode keeps its raw text), in order.
std::vector<std::pair<std::string, std::string>> QueryItems(std::string_view rawQuery);

}  // namespace halvorn::p2p::controlplane
