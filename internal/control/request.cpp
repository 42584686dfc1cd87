#include <cstring>

#include "base/strings.h"
#include "control/control.h"

namespace halvorn::control {
namespace {

// JSON numbers in request bodies are doubles, whatever their text.
void numbersToDoubles(base::Json& v) {
  if (v.is_number_integer()) {
    v = v.is_number_unsigned() ? static_cast<double>(v.get<std::uint64_t>())
                               : static_cast<double>(v.get<std::int64_t>());
    return;
  }
  if (v.is_structured()) {
    for (auto& child : v) numbersToDoubles(child);
  }
}

}  // namespace

std::optional<Request> ParseRequest(std::string_view head, std::string body) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  auto fields = base::SplitN(base::TrimSpace(line), " ", 3);
  if (fields.size() < 2) return std::nullopt;

  Request req;
  req.Method = fields[0];
  const std::string& target = fields[1];
  if (size_t q = target.find('?'); q != std::string::npos) {
    req.Path = target.substr(0, q);
    req.Query = target.substr(q + 1);
  } else {
    req.Path = target;
  }
  req.Gzip = base::ToLowerASCII(head).find("x-tandrel-gzip: 1") != std::string::npos;
  if (!body.empty()) {
    bool ok = false;
    base::Json parsed = base::ParseJSON(body, &ok);
    if (ok && parsed.is_object()) {
      numbersToDoubles(parsed);
      req.Body = std::move(parsed);
    }
  }
  req.Raw = std::move(body);
  return req;
}

BufConn Request::Conn() {
  done_ = true;
  return takeOver_();
}

base::Result<size_t> BufConn::Read(std::span<char> buf, base::Deadline deadline) {
  if (pending_.empty()) return conn_->Read(buf, deadline);
  size_t n = std::min(buf.size(), pending_.size());
  std::memcpy(buf.data(), pending_.data(), n);
  pending_.erase(0, n);
  return n;
}

}  // namespace halvorn::control
