#include <fmt/format.h>
#include <zlib.h>

#include "control/control.h"

namespace halvorn::control {
namespace {

// Bodies up to this size are sent as they are even when compression was asked for.
constexpr size_t kCompressAbove = 1024;
// Bodies from this size on are written apart from their head.
constexpr size_t kWriteApartFrom = 64 * 1024;

constexpr std::string_view kSerializationFailed = R"({"error":"response serialization failed"})";

std::string_view statusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 501:
      return "Not Implemented";
    default:
      return status >= 400 ? "Error" : "OK";
  }
}

}  // namespace

Response Reply(base::Json body, int status) {
  Response r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}

Response RawReply(std::string bytes, std::string contentType) {
  Response r;
  r.Raw = std::move(bytes);
  r.ContentType = std::move(contentType);
  return r;
}

std::string Deflate(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return {};
  return out;
}

std::string ResponseHead(int status, std::string_view contentType, size_t length, bool gzip) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n",
      status, statusText(status), contentType, gzip ? "X-Tandrel-Gzip: 1\r\n" : "", length);
}

namespace {

// Hands the response's head and body to `emit`: the body a view of the response's own bytes
// where no encoding or compression had to make new ones.
template <class Emit>
auto encodeParts(bool gzip, const Response& resp, Emit&& emit) {
  int status = resp.Status == 0 ? 200 : resp.Status;
  std::string json, packed;
  std::string_view body;
  std::string_view contentType;
  if (resp.Raw) {
    body = *resp.Raw;
    contentType = resp.ContentType;
    if (contentType.empty()) contentType = "application/octet-stream";
  } else {
    contentType = "application/json";
    if (!resp.Body.is_discarded()) json = base::WriteJSON(resp.Body);
    body = json;
    if (body.empty()) {
      body = kSerializationFailed;
      status = 500;
    }
  }
  bool packedBody = false;
  if (gzip && body.size() > kCompressAbove) {
    if (packed = Deflate(body); !packed.empty()) {
      body = packed;
      packedBody = true;
    }
  }
  return emit(ResponseHead(status, contentType, body.size(), packedBody), body);
}

std::string joined(std::string_view head, std::string_view body) {
  std::string out;
  out.reserve(head.size() + body.size());
  out += head;
  out += body;
  return out;
}

}  // namespace

std::string EncodeResponse(bool gzip, const Response& resp) { return encodeParts(gzip, resp, joined); }

base::Status WriteResponse(base::Conn& conn, bool gzip, const Response& resp) {
  return encodeParts(gzip, resp, [&](std::string_view head, std::string_view body) {
    // A body of megabytes follows its head in a write of its own instead of a joined copy.
    if (body.size() < kWriteApartFrom) return conn.Write(joined(head, body));
    if (auto st = conn.Write(head); !st) return st;
    return conn.Write(body);
  });
}

}  // namespace halvorn::control
