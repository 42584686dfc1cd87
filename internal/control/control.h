// The control socket's server: one HTTP/1.1 request per connection, JSON in and out.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/socket.h"
#include "base/tasks.h"

namespace halvorn::control {

// A connection a route has taken over, with the bytes the caller sent after the body. The
// server keeps the socket too, so that its Stop wakes the route; the descriptor goes with the
// last of them.
class BufConn {
 public:
  BufConn(std::shared_ptr<base::Conn> conn, std::string pending)
      : conn_(std::move(conn)), pending_(std::move(pending)) {}

  // Returns buffered bytes first, then reads the connection; 0 at end of stream.
  base::Result<size_t> Read(std::span<char> buf, base::Deadline deadline = std::nullopt);
  base::Status Write(std::string_view data, base::Deadline deadline = std::nullopt) {
    return conn_->Write(data, deadline);
  }
  // Ends the sending direction.
  void CloseWrite() { conn_->ShutdownWrite(); }
  // Wakes blocked reads and writes from another thread.
  void Shutdown() { conn_->Shutdown(); }
  // Ends both directions; later calls fail.
  void Close() { conn_->Shutdown(); }
  int Native() const { return conn_->Native(); }

 private:
  std::shared_ptr<base::Conn> conn_;
  std::string pending_;
};

class Request {
 public:
  std::string Method;
  std::string Path;                        // up to the first "?", not decoded
  std::string Query;                       // after the first "?", not decoded
  base::Json Body = base::Json::object();  // the body when it is a JSON object (numbers as doubles)
  std::string Raw;                         // the body bytes as received
  bool Gzip = false;                       // the caller accepts a compressed reply

  // Takes the connection over: the server writes no reply and does not close it.
  // Only valid once, and only on a request the server is serving.
  BufConn Conn();
  // False for a request made outside a server (a test or fuzz target calling a route).
  bool CanTakeOver() const { return static_cast<bool>(takeOver_); }
  bool Done() const { return done_; }

 private:
  friend class ConnTask;
  std::function<BufConn()> takeOver_;
  bool done_ = false;
};

struct Response {
  int Status = 0;                  // 0 means 200
  base::Json Body;                 // sent as JSON when Raw is absent
  std::optional<std::string> Raw;  // sent unchanged, even when empty
  std::string ContentType;         // of Raw; empty means "application/octet-stream"
};

// A JSON reply, and a reply of bytes sent as they are.
Response Reply(base::Json body, int status = 0);
Response RawReply(std::string bytes, std::string contentType = "");

using Handler = std::function<Response(Request&)>;

// Builds a request from its head and body; null when the request line has fewer than two
// fields.
std::optional<Request> ParseRequest(std::string_view head, std::string body);

// The whole reply (head and body) for a response; `gzip` compresses bodies over 1,024 bytes.
std::string EncodeResponse(bool gzip, const Response& resp);
// Writes the same reply as EncodeResponse, a large body without copying it next to its head.
base::Status WriteResponse(base::Conn& conn, bool gzip, const Response& resp);
// The head of a reply whose body of `length` bytes follows; `gzip` marks a compressed body.
std::string ResponseHead(int status, std::string_view contentType, size_t length,
                         bool gzip = false);

// Raw DEFLATE (no zlib or gzip framing) at the default level.
std::string Deflate(std::string_view data);

// Connections served at once. Later ones wait until a task is free: silent ones in a poll set,
// the rest in the listen backlog, so idle connections cannot use up threads.
inline constexpr int kMaxConnectionTasks = 256;

class Server {
 public:
  explicit Server(Handler route);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on `path`. An existing socket file is removed only when nothing answers on it.
  base::Status Listen(const std::string& path);
  // Stops accepting; connections in progress go on.
  void Close();
  // Waits until no connection is being served (taken-over ones aside) or `limit` passes;
  // true when idle.
  bool WaitIdle(base::Clock::duration limit);
  // Closes, ends every connection still open (taken-over ones too) and joins every thread.
  // The destructor stops.
  void Stop();

  struct State;  // shared with the connection tasks

 private:
  std::shared_ptr<State> state_;
  base::TaskGroup threads_;  // the acceptors, the connection tasks and the watcher
};

}  // namespace halvorn::control
