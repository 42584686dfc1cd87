// What the server, its accept loop and its connections share.
#pragma once

#include <libssh/server.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/tasks.h"
#include "sshserver/keys.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {

// One accepted TCP connection as Close sees it: a way to wake its thread, good until that
// thread has freed the socket.
struct ConnHandle {
  explicit ConnHandle(int fd) : fd(fd) {}
  void Shutdown();
  // The connection's thread is about to free the socket.
  void Release();

  std::mutex mu;
  const int fd;
  bool released = false;
};

struct Server::State {
  ~State();
  std::shared_ptr<const KeySet> Keys() const;

  Config cfg;
  std::string hostName;
  ssh_bind bind = nullptr;  // used by the accept loop only
  int ln = -1;
  int port = 0;

  mutable std::mutex mu;  // guards keys, conns and closed
  std::shared_ptr<const KeySet> keys;
  std::set<std::shared_ptr<ConnHandle>> conns;
  bool closed = false;

  std::thread acceptor;
  base::TaskGroup connTasks;
};

// Serves one connection on the calling thread until it ends; owns `session`.
void serveConn(const std::shared_ptr<Server::State>& st, const std::shared_ptr<ConnHandle>& h,
               ssh_session session);

}  // namespace halvorn::sshserver
