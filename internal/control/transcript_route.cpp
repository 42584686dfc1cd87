// GET /agent-sessions/<id>/transcript: the end of a session's transcript in Base64, or 404 "No
// transcript". An uncompressed reply is streamed on the taken-over connection as the pieces are
// read, so a 24 MiB tail is never held whole.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/base64.h"
#include "control/api.h"
#include "control/route_handlers.h"

namespace halvorn::control {
namespace {

constexpr std::string_view kOpen = R"({"transcript":")";
constexpr std::string_view kClose = R"("})";

Response notFound() { return Reply({{"error", "No transcript"}}, 404); }

// Compression needs the whole body first, so a caller that accepts it gets one reply built
// whole; so does a request made outside a server.
Response wholeReply(sessions::Engine& engine, std::string_view id) {
  auto tail = engine.Transcript(id);
  if (!tail) return notFound();
  std::string reply;
  reply.reserve(kOpen.size() + (tail->size() + 2) / 3 * 4 + kClose.size());
  reply += kOpen;
  base::AppendBase64(reply, *tail);
  reply += kClose;
  return RawReply(std::move(reply), "application/json");
}

}  // namespace

Response transcriptRoute(API& api, Request& req, const PathArgs& args) {
  sessions::Engine& engine = *api.Engine;
  const std::string& id = args.ID;
  if (req.Gzip || !req.CanTakeOver()) return wholeReply(engine, id);
  std::optional<BufConn> conn;
  bool writing = true;
  // The bytes short of a whole 3-byte group, carried to the next piece: pieces are encoded
  // straight from the read buffer, never copied.
  char carry[3];
  size_t carried = 0;
  std::string out;
  auto length = [&](uint64_t n) {
    conn.emplace(req.Conn());
    out = ResponseHead(200, "application/json", kOpen.size() + (n + 2) / 3 * 4 + kClose.size());
    out += kOpen;
  };
  auto sink = [&](std::string_view piece) {
    if (carried > 0) {
      const size_t take = std::min(sizeof carry - carried, piece.size());
      std::memcpy(carry + carried, piece.data(), take);
      carried += take;
      piece.remove_prefix(take);
      if (carried < sizeof carry) return true;
      base::AppendBase64(out, {carry, carried});
      carried = 0;
    }
    const size_t whole = piece.size() / 3 * 3;
    base::AppendBase64(out, piece.substr(0, whole));
    carried = piece.size() - whole;
    std::memcpy(carry, piece.data() + whole, carried);
    writing = static_cast<bool>(conn->Write(out));
    out.clear();
    return writing;
  };
  if (!engine.TranscriptTail(id, length, sink)) return notFound();
  // A file cut short while it was read leaves the reply short of its length, so the caller
  // sees a broken reply rather than a wrong transcript.
  if (writing) {
    base::AppendBase64(out, {carry, carried});
    out += kClose;
    (void)conn->Write(out);
  }
  conn->Close();
  return {};
}

}  // namespace halvorn::control
