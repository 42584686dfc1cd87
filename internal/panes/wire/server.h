// The pane-host server: serves the Client operations of one host on panes.sock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "base/socket.h"
#include "base/tasks.h"
#include "panes/client.h"
#include "panes/wire/connsource.h"
#include "panes/wire/protocol.h"

namespace halvorn::panes {

// What "hello" and "shutdown" need besides the Client operations.
using WindowCounter = std::function<int64_t()>;

class Server {
 public:
  Server(Client& host, WindowCounter windowCount)
      : host_(host), windowCount_(std::move(windowCount)) {}
  ~Server() { CloseConnections(); }

  // Accepts connections until the listener is closed (by a signal or a successful "shutdown")
  // and serves each on a thread of its own. Accept failures are logged and retried with a
  // back-off: running out of descriptors must never end the pane host and its windows.
  void Serve(base::Listener& listener);

  // Ends every connection still open and waits for their threads.
  void CloseConnections();

  // One request's outcome: a result value, none, or the failure the reply carries.
  base::Result<std::optional<base::Json>> dispatch(const Request& req);

 private:
  void serveConn(std::shared_ptr<base::Conn> conn, base::Listener& listener);
  void serveAttach(base::Conn& conn, ConnSource& src, BufReader& reader, const Request& req);
  void writeResp(base::Conn& conn, const base::Result<std::optional<base::Json>>& outcome);

  Client& host_;
  WindowCounter windowCount_;
  std::mutex mu_;  // guards conns_
  std::set<std::shared_ptr<base::Conn>> conns_;
  base::TaskGroup connTasks_;  // last: joined before what the connections use goes
};

}  // namespace halvorn::panes
