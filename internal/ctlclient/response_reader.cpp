#include "ctlclient/response_reader.h"

#include <array>
#include <cstring>

#include "base/strings.h"
#include "base/utf8.h"

namespace halvorn::ctlclient {
namespace {

const base::Error errUnexpectedEOF("unexpected EOF");

class Reader {
 public:
  Reader(base::Conn& conn, base::Deadline deadline) : conn_(conn), deadline_(deadline) {}

  // One line without its line feed (and carriage return).
  base::Result<std::string> Line() {
    std::string line;
    while (true) {
      if (r_ == w_) {
        if (auto f = fill(); !f) return base::Fail(f.error());
      }
      const char* start = buf_.data() + r_;
      if (const void* nl = std::memchr(start, '\n', w_ - r_)) {
        size_t n = static_cast<const char*>(nl) - start;
        line.append(start, n);
        r_ += n + 1;
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      line.append(start, w_ - r_);
      r_ = w_;
      if (line.size() > kMaxLine) return base::Failf("http: response line too long");
    }
  }

  // Exactly n bytes appended to out.
  base::Status Exactly(std::string& out, size_t n) {
    while (n > 0) {
      if (r_ == w_) {
        if (auto f = fill(); !f) return f;
      }
      size_t take = std::min(n, w_ - r_);
      out.append(buf_.data() + r_, take);
      r_ += take;
      n -= take;
    }
    return {};
  }

  // Everything up to the end of the stream.
  base::Status Rest(std::string& out) {
    while (true) {
      out.append(buf_.data() + r_, w_ - r_);
      r_ = w_;
      auto f = fill();
      if (!f) return f.error() == errUnexpectedEOF ? base::Status{} : f;
    }
  }

 private:
  base::Status fill() {
    r_ = w_ = 0;
    auto n = conn_.Read(buf_, deadline_);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return base::Fail(errUnexpectedEOF);
    w_ = *n;
    return {};
  }

  base::Conn& conn_;
  base::Deadline deadline_;
  std::array<char, kReadBuffer> buf_{};
  size_t r_ = 0, w_ = 0;
};

std::optional<int> parseStatusLine(std::string_view line) {
  // "HTTP/1.1 200 OK"
  if (!line.starts_with("HTTP/")) return std::nullopt;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return std::nullopt;
  std::string_view code = line.substr(sp + 1, 3);
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return std::nullopt;
  auto n = base::ParseInt(code);
  if (!n || *n < 100 || code[0] == '+' || code[0] == '-') return std::nullopt;
  return static_cast<int>(*n);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

base::Status readChunked(Reader& rd, std::string& body) {
  while (true) {
    auto line = rd.Line();
    if (!line) return base::Fail(line.error());
    std::string_view size = base::TrimSpace(std::string_view(*line).substr(0, line->find(';')));
    size_t n = 0;
    if (size.empty() || size.size() > 15) return base::Failf("http: bad chunk length");
    for (char c : size) {
      int d = hexDigit(c);
      if (d < 0) return base::Failf("http: bad chunk length");
      n = n * 16 + static_cast<size_t>(d);
    }
    if (n == 0) {
      // Trailers up to the empty line.
      while (true) {
        auto t = rd.Line();
        if (!t) return base::Fail(t.error());
        if (t->empty()) return {};
      }
    }
    if (auto st = rd.Exactly(body, n); !st) return st;
    auto crlf = rd.Line();
    if (!crlf) return base::Fail(crlf.error());
    if (!crlf->empty()) return base::Failf("http: bad chunk ending");
  }
}

}  // namespace

Reply ReadResponse(base::Conn& conn, base::Deadline deadline) {
  Reply reply;
  Reader rd(conn, deadline);
  auto statusLine = rd.Line();
  if (!statusLine) {
    reply.Err = statusLine.error();
    return reply;
  }
  auto status = parseStatusLine(*statusLine);
  if (!status) {
    reply.Err = base::Errorf("malformed HTTP response {}", base::ToValidUTF8(*statusLine));
    return reply;
  }
  std::optional<size_t> length;
  bool chunked = false;
  while (true) {
    auto line = rd.Line();
    if (!line) {
      reply.Err = line.error();
      return reply;
    }
    if (line->empty()) break;
    size_t colon = line->find(':');
    if (colon == std::string::npos) {
      reply.Err = base::Errorf("malformed MIME header line: {}", base::ToValidUTF8(*line));
      return reply;
    }
    std::string name =
        base::ToLowerASCII(base::TrimSpace(std::string_view(*line).substr(0, colon)));
    std::string_view value = base::TrimSpace(std::string_view(*line).substr(colon + 1));
    if (name == "content-length") {
      auto n = base::ParseInt(value);
      if (!n || *n < 0 || value[0] == '+') {
        reply.Err = base::Errorf("bad Content-Length \"{}\"", base::ToValidUTF8(value));
        return reply;
      }
      length = static_cast<size_t>(*n);
    } else if (name == "transfer-encoding" && base::EqualFoldASCII(value, "chunked")) {
      chunked = true;
    }
  }
  reply.Status = *status;
  base::Status body;
  if (chunked) {
    body = readChunked(rd, reply.Body);
  } else if (length) {
    body = rd.Exactly(reply.Body, *length);
  } else {
    body = rd.Rest(reply.Body);
  }
  if (!body) reply.Err = body.error();
  return reply;
}

}  // namespace halvorn::ctlclient
