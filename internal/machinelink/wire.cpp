#include "machinelink/wire.h"

#include <cctype>

#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace halvorn::machinelink {
namespace {

// One byte; none at the end of the stream or on a failure.
std::optional<char> readByte(base::Reader& s) {
  char c;
  auto n = s.Read({&c, 1});
  if (!n || *n == 0) return std::nullopt;
  return c;
}

size_t contentLength(const std::string& lowerHead) {
  constexpr std::string_view kKey = "content-length:";
  size_t at = lowerHead.find(kKey);
  if (at == std::string::npos) return 0;
  size_t i = at + kKey.size();
  while (i < lowerHead.size() && lowerHead[i] == ' ') ++i;
  size_t n = 0;
  while (i < lowerHead.size() && std::isdigit(static_cast<unsigned char>(lowerHead[i]))) {
    n = n * 10 + static_cast<size_t>(lowerHead[i] - '0');
    if (n > kMaxBody) return kMaxBody;
    ++i;
  }
  return n;
}

}  // namespace

Reply readAccepted(base::Reader& s) {
  std::string head;
  while (!head.ends_with("\r\n\r\n") && head.size() < kMaxHead) {
    auto c = readByte(s);
    if (!c) return Reply{};
    head += *c;
  }
  Reply r;
  if (head.starts_with("HTTP/1.1 200")) {
    r.kind = ReplyKind::kAccepted;
    r.pending = base::ToLowerASCII(head).find("x-tandrel-fleet: pending") != std::string::npos;
    return r;
  }
  if (!head.starts_with("HTTP/1.1 403")) return r;
  r.kind = ReplyKind::kRefused;
  size_t want = contentLength(base::ToLowerASCII(head));
  std::string body;
  char buf[512];
  while (body.size() < want) {
    auto n = s.Read({buf, std::min(sizeof buf, want - body.size())});
    if (!n || *n == 0) break;
    body.append(buf, *n);
  }
  bool ok = false;
  base::Json j = base::ParseJSON(body, &ok);
  if (ok && j.is_object() && j.contains("error") && j["error"].is_string()) {
    r.message = j["error"].get<std::string>();
  }
  return r;
}

std::optional<std::string> readLine(base::Reader& s) {
  std::string line;
  while (true) {
    auto c = readByte(s);
    if (!c) return std::nullopt;
    if (*c == '\n') return line;
    if (line.size() == kMaxVerbLine) return std::nullopt;
    line += *c;
  }
}

std::string logSafe(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    base::Rune r = base::DecodeRune(text);
    std::string piece;
    if (r.value == '\n') {
      piece = "\\n";
    } else if (r.value == '\r') {
      piece = "\\r";
    } else if (r.value == '\t') {
      piece = "\\t";
    } else if (r.value < 0x20 || r.value == 0x7f || (r.value >= 0x80 && r.value < 0xa0)) {
      piece = fmt::format("\\x{:02x}", static_cast<unsigned>(r.value));
    } else {
      base::AppendRune(piece, r.value);
    }
    if (out.size() + piece.size() > kMaxLoggedText) break;
    out += piece;
    text.remove_prefix(static_cast<size_t>(r.size));
  }
  return out;
}

}  // namespace halvorn::machinelink
