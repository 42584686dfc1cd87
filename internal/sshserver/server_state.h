// What the server, its accept loop and its connections share.
#pragma once

#include <libssh/server.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/tasks.h"
#include "sshserver/keys.h"
#include "sshserver/pending.h"
#include "sshserver/sshserver.h"
#include "sshserver/throttle.h"

namespace halvorn::sshserver {

// Connections not yet logged in, each a thread and a descriptor: a burst of hundreds of fresh
// connections still leaves a client tens of milliseconds between its handshake steps, while a
// flood costs a bounded hundred or so threads instead of all the process may have.
inline constexpr size_t kMaxPendingLogins = 128;
// Threads of connections closed to make room that have not ended yet; past this the accept loop
// waits for them, so a burst faster than threads end cannot pile them up.
inline constexpr size_t kMaxClosing = 32;
// At most one connection is closed to make room in this time, so a client keeps its place for
// kMaxPendingLogins of them between its steps however fast a flood comes; the rest of a burst
// waits in the listener's queue.
inline constexpr auto kCrowdOutEvery = std::chrono::milliseconds(1);
// Lines a peer can cause again and again (a crowd of connections, threads running out, refused
// logins) are written at most so often, with a count of those left out.
inline constexpr auto kNoteEvery = std::chrono::minutes(1);
// Refused logins logged a period: enough to see who is knocking, not a log filled by one client.
inline constexpr int kAuthLinesPerNote = 20;

// One accepted TCP connection as Close sees it: a way to wake its thread, good until that
// thread has freed the socket.
struct ConnHandle {
  ConnHandle(uint64_t id, int fd) : id(id), fd(fd) {}
  void Shutdown();
  // The connection's thread is about to free the socket.
  void Release();
  // Whether the server owes the peer its next move: the thread is at work on the connection, or
  // bytes have come that it has not read yet.
  bool Owed();

  const uint64_t id;
  std::mutex mu;
  const int fd;
  bool released = false;
  bool crowdedOut = false;            // closed to make room; guarded by Server::State::mu
  std::atomic<bool> waiting = false;  // the thread waits for the peer (Connection::poll)
};

struct Server::State {
  ~State();
  std::shared_ptr<const KeySet> Keys() const;

  Config cfg;
  std::string hostName;
  ssh_bind bind = nullptr;  // used by the accept loop only
  int ln = -1;
  int port = 0;

  // A connection reached a stage on its way to a login (PendingLogins::Step).
  void Stepped(uint64_t conn, int stage);
  // A connection logged in: it no longer counts against kMaxPendingLogins.
  void LoggedIn(uint64_t conn);
  // A connection's thread has ended, or never started.
  void Forget(uint64_t conn);

  mutable std::mutex mu;  // guards keys, conns, pending, closing and closed
  std::shared_ptr<const KeySet> keys;
  std::map<uint64_t, std::shared_ptr<ConnHandle>> conns;  // by ConnHandle::id
  PendingLogins pending{kMaxPendingLogins};
  size_t closing = 0;  // crowded-out connections whose threads run
  std::condition_variable fewerClosing;
  bool closed = false;

  LogThrottle crowdNotes{1, kNoteEvery};
  LogThrottle threadNotes{1, kNoteEvery};
  LogThrottle authNotes{kAuthLinesPerNote, kNoteEvery};

  std::thread acceptor;
  uint64_t nextConn = 0;  // the accept loop's
  base::TaskGroup connTasks;
};

// " (N more since the last note)" for a throttled line that left N out, else "".
std::string sinceLastNote(uint64_t held);

// Serves one connection on the calling thread until it ends; owns `session`.
void serveConn(const std::shared_ptr<Server::State>& st, const std::shared_ptr<ConnHandle>& h,
               ssh_session session);

}  // namespace halvorn::sshserver
