#include "base/quote.h"
#include "base/strings.h"
#include "p2p/controlplane/controlplane.h"

namespace halvorn::p2p::controlplane {
namespace {

// The hosts that keep an empty base path (compared as written).
bool isLocal(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host.ends_with(".local");
}

bool isLoopbackIPv4(std::string_view s) {
  int parts = 0;
  int first = -1;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
      value = value * 10 + (s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    if (parts == 0) first = value;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size() && first == 127;
}

controlplane::URL withPath(const controlplane::URL& base, std::string_view path) {
  controlplane::URL u = base;
  std::string_view basePath = base.Path;
  if (basePath.ends_with('/')) basePath.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  u.Path = std::string(basePath) + "/" + std::string(path);
  u.RawPath.clear();
  return u;
}

}  // namespace

bool IsLoopbackHost(std::string_view hostname) {
  return hostname == "localhost" || hostname == "::1" || isLoopbackIPv4(hostname);
}

base::Result<Endpoint> NewEndpoint(std::string_view text) {
  auto bad = [&] { return base::Failf("bad control-plane base {}", base::Quote(text)); };
  std::string_view trimmed = base::TrimSpace(text);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  auto parsed = ParseURL(trimmed);
  if (!parsed || parsed->Scheme.empty() || parsed->Host.empty()) return bad();
  // The device token travels on every call: in clear text only to this machine.
  bool secure = parsed->Scheme == "https";
  bool loopbackHTTP = parsed->Scheme == "http" && IsLoopbackHost(parsed->Hostname());
  if (!secure && !loopbackHTTP) {
    return base::Failf("bad control-plane base {}: https is required except for this machine",
                       base::Quote(text));
  }
  Endpoint e;
  e.base_ = std::move(*parsed);
  if ((e.base_.Path.empty() || e.base_.Path == "/") && !isLocal(e.base_.Hostname())) {
    e.base_.Path = "/api";
    e.base_.RawPath.clear();
  }
  return e;
}

std::string Endpoint::URL(std::string_view path) const { return withPath(base_, path).String(); }

std::string Endpoint::EscapedURL(std::string_view escapedPath) const {
  controlplane::URL u = base_;
  std::string basePath = u.EscapedPath();
  if (basePath.ends_with('/')) basePath.pop_back();
  if (escapedPath.starts_with('/')) escapedPath.remove_prefix(1);
  std::string joined = basePath + "/" + std::string(escapedPath);
  auto decoded = PathUnescape(joined);
  u.Path = decoded ? *decoded : joined;
  u.RawPath = joined;
  return u.String();
}

std::string Endpoint::DeviceChannelURL() const {
  controlplane::URL channel = withPath(base_, "/v1/device-channel");
  channel.Scheme = base_.Scheme == "http" ? "ws" : "wss";
  return channel.String();
}

}  // namespace halvorn::p2p::controlplane
