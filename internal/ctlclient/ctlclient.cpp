#include "ctlclient/ctlclient.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "ctlclient/response_reader.h"
#include "paths/paths.h"

namespace halvorn::ctlclient {
namespace {

// Replies quoted in errors are cut to this many bytes.
constexpr size_t kQuoteLimit = 200;

// The first `limit` bytes followed by "…", never splitting a character.
std::string truncate(std::string_view s) {
  if (s.size() <= kQuoteLimit) return std::string(s);
  size_t cut = 0;
  while (cut < s.size()) {
    size_t size = static_cast<size_t>(std::max(1, base::DecodeRune(s.substr(cut)).size));
    if (cut + size > kQuoteLimit) break;
    cut += size;
  }
  return std::string(s.substr(0, cut)) + "…";
}

}  // namespace

Body Body::Value(const base::Json& value) { return Body(base::WriteJSON(value)); }

base::Result<base::Conn> Dial(base::Clock::duration timeout) {
  return base::DialUnix(paths::ControlSocket(), base::Clock::now() + timeout);
}

Reply DoAt(const std::string& socketPath, std::string_view method, std::string_view path,
           const Body& body, base::Clock::duration timeout) {
  Reply reply;
  auto conn = base::DialUnix(socketPath, base::Clock::now() + kDialTimeout);
  if (!conn) {
    reply.Err = conn.error();
    return reply;
  }
  base::Deadline deadline;
  if (timeout > 0s) deadline = base::Clock::now() + timeout;
  std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n",
      method, path, body.Bytes().size());
  request += body.Bytes();
  if (auto w = conn->Write(request, deadline); !w) {
    reply.Err = w.error();
    return reply;
  }
  return ReadResponse(*conn, deadline);
}

Reply Do(std::string_view method, std::string_view path, const Body& body,
         base::Clock::duration timeout) {
  return DoAt(paths::ControlSocket(), method, path, body, timeout);
}

JSONReply JSON(std::string_view method, std::string_view path, const Body& body,
               base::Clock::duration timeout) {
  Reply r = Do(method, path, body, timeout);
  JSONReply out;
  out.Status = r.Status;
  if (r.Err) {
    out.Err = r.Err;
    return out;
  }
  if (base::TrimSpace(r.Body).empty()) return out;
  bool ok = false;
  base::Json parsed = base::ParseJSON(r.Body, &ok);
  if (!ok || !parsed.is_object()) {
    out.Err = base::Errorf("bad reply ({}): {}", r.Status, truncate(r.Body));
    return out;
  }
  out.Object = std::move(parsed);
  return out;
}

bool Healthy() {
  Reply r = Do("GET", "/health", Body(), kHealthTimeout);
  return !r.Err && r.Status == 200;
}

}  // namespace halvorn::ctlclient
