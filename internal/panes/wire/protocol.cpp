#include "panes/wire/protocol.h"

#include <algorithm>
#include <cstring>

#include "base/jsonstring.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace halvorn::panes {

using base::Error;
using base::Fail;
using base::Failf;
using base::Json;
using base::Result;
using base::Status;

const Error ErrEOF = Error::Sentinel("EOF");
const Error ErrUnexpectedEOF = Error::Sentinel("unexpected EOF");

namespace {

Result<Json> parseLine(std::string_view line) {
  std::string text = base::ToValidUTF8(line);
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) {
    if (base::TrimSpace(text).empty()) return Failf("unexpected end of JSON input");
    return Failf("invalid JSON");
  }
  return v;
}

}  // namespace

std::string encodeRequest(const Request& r) { return base::WriteJSON(base::ToJson(r)); }

Result<Request> decodeRequest(std::string_view line) {
  auto parsed = parseLine(line);
  if (!parsed) return Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object())
    return Failf("json: cannot unmarshal {} into value of type request",
                 j.is_array() ? "array" : j.type_name());
  Request r;
  if (auto s = base::FromJson(j, r); !s) return Fail(s.error());
  return r;
}

namespace {
// The start of a successful reply with a result; a text result (a capture) is written and read
// without a document, being the bulk of the line.
constexpr std::string_view resultHead = R"({"ok":true,"result":)";
}  // namespace

std::string encodeResponse(const Result<std::optional<Json>>& outcome) {
  if (outcome && *outcome) {
    // Written around the result as it stands: a window list is not copied into a reply
    // document first.
    std::string line(resultHead);
    if ((*outcome)->is_string()) {
      const auto& text = (*outcome)->get_ref<const std::string&>();
      line.reserve(resultHead.size() + text.size() + text.size() / 8 + 4);
      base::AppendJSONString(line, text);
    } else {
      line += base::WriteJSON(**outcome);
    }
    line += '}';
    return line;
  }
  Response r;
  r.ok = outcome.has_value();
  if (!outcome) {
    r.error = outcome.error().Message();
    r.code = codeFor(outcome.error());
  }
  return base::WriteJSON(base::ToJson(r));
}

Result<Response> decodeResponse(std::string_view line) {
  std::string_view body = line;
  if (body.ends_with('\n')) body.remove_suffix(1);
  if (body.starts_with(resultHead) && body.ends_with("\"}")) {
    std::string_view literal = body.substr(resultHead.size(), body.size() - resultHead.size() - 1);
    if (auto text = base::ParseJSONString(literal)) {
      Response r;
      r.ok = true;
      r.result = Json(std::move(*text));
      return r;
    }
  }
  auto parsed = parseLine(line);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_object()) return Failf("json: reply is not an object");
  Response r;
  if (auto s = base::FromJson(*parsed, r); !s) return Fail(s.error());
  return r;
}

namespace {
struct CodeEntry {
  const char* code;
  const Error* sentinel;
};
// Searched in this order; the first sentinel an error matches gives its code.
const CodeEntry codeTable[] = {
    {"nowindow", &ErrNoWindow},
    {"nobuffer", &ErrNoBuffer},
    {"noclient", &ErrNoClient},
    {"exited", &ErrExited},
};
}  // namespace

std::string codeFor(const Error& err) {
  for (const auto& e : codeTable) {
    if (err.Is(*e.sentinel)) return e.code;
  }
  return "";
}

Error errorFromReply(const Response& r) {
  for (const auto& e : codeTable) {
    if (r.code == e.code) return e.sentinel->WrapAs(r.error);
  }
  return Error(r.error);
}

Result<size_t> BufReader::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (start_ == end_) {
    if (buf.size() >= size_) {
      auto n = src_.ReadSome(buf);
      if (!n) return Fail(n.error());
      if (*n == 0) return Fail(ErrEOF);
      return *n;
    }
    if (auto s = fill(); !s) return Fail(s.error());
  }
  size_t n = std::min(buf.size(), end_ - start_);
  std::memcpy(buf.data(), buf_.get() + start_, n);
  start_ += n;
  return n;
}

Status BufReader::fill() {
  start_ = end_ = 0;
  auto n = src_.ReadSome(std::span<char>(buf_.get(), size_));
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrEOF);
  end_ = *n;
  return {};
}

Status BufReader::ReadFull(std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = Read(buf.subspan(got));
    if (!n) {
      if (got > 0 && n.error().Is(ErrEOF)) return Fail(ErrUnexpectedEOF);
      return Fail(n.error());
    }
    got += *n;
  }
  return {};
}

Result<std::string> BufReader::ReadLine(size_t limit) {
  std::string line;
  while (true) {
    if (start_ == end_) {
      if (auto s = fill(); !s) return Fail(s.error());
    }
    const char* begin = buf_.get() + start_;
    const char* nl = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    if (nl) {
      line.append(begin, static_cast<size_t>(nl - begin) + 1);
      start_ += static_cast<size_t>(nl - begin) + 1;
      return line;
    }
    line.append(begin, end_ - start_);
    start_ = end_;
    if (line.size() > limit) return Failf("request too long");
  }
}

Result<std::string> readLine(BufReader& r) { return r.ReadLine(maxLineBytes); }

namespace {
void putU32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
uint32_t getU32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
}  // namespace

std::string encodeFrame(char kind, std::string_view payload) {
  std::string out;
  out.reserve(5 + payload.size());
  out.push_back(kind);
  putU32(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

Result<Frame> readFrame(BufReader& r) {
  char header[5];
  if (auto s = r.ReadFull(header); !s) return Fail(s.error());
  uint32_t length = getU32(header + 1);
  if (length > maxFrameBytes) return Failf("frame too large ({})", length);
  Frame f;
  f.kind = header[0];
  f.payload.resize(length);
  if (auto s = r.ReadFull(f.payload); !s) {
    if (s.error().Is(ErrEOF)) return Fail(ErrUnexpectedEOF);
    return Fail(s.error());
  }
  return f;
}

Result<std::optional<Frame>> takeFrame(std::string_view& buf) {
  if (buf.size() < 5) return std::nullopt;
  uint32_t length = getU32(buf.data() + 1);
  if (length > maxFrameBytes) return Failf("frame too large ({})", length);
  if (buf.size() - 5 < length) return std::nullopt;
  Frame f{buf[0], std::string(buf.substr(5, length))};
  buf.remove_prefix(5 + length);
  return f;
}

std::string encodeSize(uint32_t cols, uint32_t rows) {
  std::string out;
  putU32(out, cols);
  putU32(out, rows);
  return out;
}

std::string encodeExitCode(int32_t code) {
  std::string out;
  putU32(out, static_cast<uint32_t>(code));
  return out;
}

std::pair<uint32_t, uint32_t> decodeSize(std::string_view payload) {
  return {getU32(payload.data()), getU32(payload.data() + 4)};
}

int32_t decodeExitCode(std::string_view payload) {
  return static_cast<int32_t>(getU32(payload.data()));
}

}  // namespace halvorn::panes
