// The HTTP client the control-plane calls go through, small enough for the account to share
// and for tests to stand in for.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace halvorn::p2p::controlplane {

// Replies are read up to this size and cut there; nothing past it is kept.
inline constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
// A request's limit when the caller's context has none shorter.
inline constexpr std::chrono::seconds kRequestTimeout{20};

struct HttpRequest {
  std::string Method;
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::optional<std::string> Body;
  size_t MaxReplyBytes = kMaxReplyBytes;
};

struct HttpResponse {
  long Status = 0;
  std::string Body;
  bool Cut = false;  // the reply was longer than MaxReplyBytes
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request within `ctx`; a reply with any status is a result. Redirects are
  // answers, never followed. Transport failures (and `ctx` ending) are errors.
  virtual base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req) = 0;
};

struct HttpOptions {
  std::chrono::milliseconds Timeout = kRequestTimeout;
  // One more trusted root besides the system's (a PEM file).
  std::string CAFile;
};

// HTTPS (and plain HTTP) over libcurl with the shared client TLS settings; safe to share
// between threads. Request headers are never logged.
std::shared_ptr<HttpClient> NewHttpClient(HttpOptions options = {});

}  // namespace halvorn::p2p::controlplane
