// The wire protocol on panes.sock: JSON request and reply lines, then binary frames after an
// attach. Shared by the server and the socket client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "panes/client.h"

namespace halvorn::panes {

// A request line past this is refused: no client needs more, and it bounds a connection's memory.
inline constexpr size_t maxLineBytes = 64u << 20;
// Either reader refuses a frame whose declared length is larger.
inline constexpr size_t maxFrameBytes = 1u << 20;
// Output reads, and so host-to-client data frames, are at most this large.
inline constexpr size_t outputChunkBytes = 64u << 10;
inline constexpr size_t readBufferBytes = 64u << 10;

inline constexpr char frameData = 'd';
inline constexpr char frameResize = 'r';
inline constexpr char frameExit = 'x';
// A terminal may ride on the attach line as a passed descriptor. A host that takes it sends
// frameTerminal (empty) first and then writes the output to the terminal, never in frames; it
// ends with frameExit, or with frameInputEnd (empty) when C-b d or the terminal's end detached.
// Either comes only once the host has let go of the terminal. Other hosts and clients skip both
// kinds, so a host that does not take it relays as before.
inline constexpr char frameTerminal = 't';
inline constexpr char frameInputEnd = 'e';

// The end of a stream; a frame cut short reads "unexpected EOF".
extern const base::Error ErrEOF;
extern const base::Error ErrUnexpectedEOF;

// One request line. Zero values are left out when encoded and read back when absent.
struct Request {
  std::string op;
  int64_t version = 0;
  int64_t index = 0;
  bool includeHidden = false;
  bool brief = false;  // get and list: records without the current command
  std::string key;
  std::string value;
  std::vector<std::string> keys;
  bool literal = false;
  bool bracketed = false;
  bool raw = false;
  bool del = false;  // "delete"
  bool force = false;
  std::string text;
  std::string name;
  std::string data;  // raw bytes; Base64 on the wire
  int64_t cols = 0;
  int64_t rows = 0;
  std::optional<bool> passive;
  std::string id;
  std::string session;
  std::optional<base::Json> newWindow;
  std::optional<base::Json> capture;
  std::optional<base::Json> attach;
  // capture, get and send-keys: the window as a WindowTarget, in place of index.
  std::optional<base::Json> target;
};

constexpr auto describe(base::RecordOf<Request>) {
  using R = Request;
  using base::Field;
  constexpr auto omit = base::OmitEmpty;
  return base::Record(
      "request", Field("op", &R::op), Field("version", &R::version, omit),
      Field("index", &R::index, omit), Field("includeHidden", &R::includeHidden, omit),
      Field("brief", &R::brief, omit), Field("key", &R::key, omit), Field("value", &R::value, omit),
      Field("keys", &R::keys, omit), Field("literal", &R::literal, omit),
      Field("bracketed", &R::bracketed, omit), Field("raw", &R::raw, omit),
      Field("delete", &R::del, omit), Field("force", &R::force, omit),
      Field("text", &R::text, omit), Field("name", &R::name, omit),
      Field<base::Base64>("data", &R::data, omit), Field("cols", &R::cols, omit),
      Field("rows", &R::rows, omit), Field("passive", &R::passive), Field("id", &R::id, omit),
      Field("session", &R::session, omit), Field<base::JsonObject>("newWindow", &R::newWindow),
      Field<base::JsonObject>("capture", &R::capture),
      Field<base::JsonObject>("attach", &R::attach), Field<base::JsonObject>("target", &R::target));
}

std::string encodeRequest(const Request& r);
// Fails with the decoder's message for anything that is not an object of the request shape.
base::Result<Request> decodeRequest(std::string_view line);

// One reply line.
struct Response {
  bool ok = false;
  std::string error;
  std::string code;
  std::optional<base::Json> result;
};

constexpr auto describe(base::RecordOf<Response>) {
  using base::Field;
  return base::Record(
      "response", Field("ok", &Response::ok), Field("error", &Response::error, base::OmitEmpty),
      Field("code", &Response::code, base::OmitEmpty), Field("result", &Response::result));
}

// The reply line (without its line feed) for a result or a failure; a failure's code comes
// from the sentinel table.
std::string encodeResponse(const base::Result<std::optional<base::Json>>& outcome);
base::Result<Response> decodeResponse(std::string_view line);

// The wire code of the first sentinel the error is or wraps ("" for none), and back.
std::string codeFor(const base::Error& err);
// The reply's failure as an error: one that matches the named sentinel when the code is known.
base::Error errorFromReply(const Response& r);

// Something bytes can be read from: at least one byte per call, 0 at the end of the stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual base::Result<size_t> ReadSome(std::span<char> buf) = 0;
};

// A buffered reader over a source; lines and frames share it so nothing read ahead is lost.
class BufReader {
 public:
  explicit BufReader(ByteSource& src, size_t size = readBufferBytes)
      : src_(src), buf_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}
  // Up to buf.size() bytes, from the buffer when it holds any.
  base::Result<size_t> Read(std::span<char> buf);
  // Exactly buf.size() bytes; ErrEOF at a clean end, ErrUnexpectedEOF inside.
  base::Status ReadFull(std::span<char> buf);
  // Bytes up to and including the next line feed.
  base::Result<std::string> ReadLine(size_t limit);
  // Bytes read ahead and not yet taken.
  size_t Buffered() const { return end_ - start_; }

 private:
  base::Status fill();
  ByteSource& src_;
  // Left uninitialised: only bytes read are looked at, and a short run touches few pages.
  std::unique_ptr<char[]> buf_;
  size_t size_;
  size_t start_ = 0;
  size_t end_ = 0;
};

// One line including its line feed; "request too long" past maxLineBytes.
base::Result<std::string> readLine(BufReader& r);

struct Frame {
  char kind = 0;
  std::string payload;
};

// The 5-byte header followed by the payload, ready to be written in one piece.
std::string encodeFrame(char kind, std::string_view payload);
// "frame too large (%d)" past maxFrameBytes, without reading the payload.
base::Result<Frame> readFrame(BufReader& r);
// The whole frame at the front of `buf`, taken off it; none while it is cut short. Fails as
// readFrame does on a declared length past maxFrameBytes.
base::Result<std::optional<Frame>> takeFrame(std::string_view& buf);

std::string encodeSize(uint32_t cols, uint32_t rows);
std::string encodeExitCode(int32_t code);
// Payloads of exactly 8 and 4 bytes.
std::pair<uint32_t, uint32_t> decodeSize(std::string_view payload);
int32_t decodeExitCode(std::string_view payload);

}  // namespace halvorn::panes
