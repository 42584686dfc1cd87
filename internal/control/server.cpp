#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "base/fspath.h"
#include "control/control.h"
#include "control/request_reader.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn::control {

using namespace std::chrono_literals;

namespace {

// From accept to the end of the body.
constexpr auto kReadDeadline = 60s;
// How long Listen waits for an answer on an existing socket before calling it stale.
constexpr auto kStaleProbe = 1s;
// A pause after running out of descriptors, so a burst of clients does not end the loop.
constexpr auto kAcceptBackoff = 50ms;
// Threads wait in accept, as many as connections are being served plus one, up to this many
// idle ones; a thread per connection would cost more than serving /health. Every connection
// still has a thread of its own from the moment it is accepted.
constexpr int kMaxIdleAcceptors = 16;

bool temporaryAcceptFailure(const base::Error& e) {
  int code = e.Code();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

}  // namespace

struct Server::State {
  Handler route;
  base::Listener listener;

  std::mutex mu;
  std::condition_variable idle;
  int inflight = 0;  // connection tasks running, taken-over ones excluded

  void started() {
    std::lock_guard lock(mu);
    ++inflight;
  }
  void finished() {
    std::lock_guard lock(mu);
    if (--inflight == 0) idle.notify_all();
  }

  std::mutex acceptMu;
  std::condition_variable acceptorsGone;
  int acceptors = 0;  // threads in accept, up to the start of their connection
  bool acceptFailureLogged = false;
};

// One connection from accept to reply.
class ConnTask {
 public:
  ConnTask(std::shared_ptr<Server::State> state, base::Conn conn)
      : state_(std::move(state)), conn_(std::move(conn)) {}

  void Run() {
    bool counted = true;
    serve(counted);
    conn_.Close();
    if (counted) state_->finished();
  }

 private:
  void serve(bool& counted) {
    const base::Deadline deadline = base::Clock::now() + kReadDeadline;
    BufReader rd([&](std::span<char> buf) { return conn_.Read(buf, deadline); });
    ReadResult got = ReadRequest(rd);
    if (!got.request) {
      if (got.failure == ReadFailure::ShortBody) writeBadRequest();
      return;
    }
    std::optional<Request> req = ParseRequest(got.request->head, std::move(got.request->body));
    if (!req) {
      writeBadRequest();
      return;
    }
    req->takeOver_ = [&] {
      // A taken-over connection may live for hours; it must not hold up shutdown.
      counted = false;
      state_->finished();
      return BufConn(std::move(conn_), rd.TakeBuffered());
    };
    Response resp = state_->route(*req);
    if (req->Done()) return;
    (void)conn_.Write(EncodeResponse(req->Gzip, resp));
  }

  void writeBadRequest() {
    (void)conn_.Write(EncodeResponse(false, Reply({{"error", "Bad request"}}, 400)));
  }

  std::shared_ptr<Server::State> state_;
  base::Conn conn_;
};

namespace {

void startAcceptor(const std::shared_ptr<Server::State>& state);

// Accepts a connection, makes sure another thread accepts meanwhile, serves it, and accepts
// again unless enough threads already wait. Counted among the acceptors from before it starts.
void acceptor(const std::shared_ptr<Server::State>& state) {
  const unsigned self = base::OwnUID();
  std::unique_lock lock(state->acceptMu);
  while (true) {
    lock.unlock();
    auto conn = state->listener.Accept();
    // Only our own user may talk to the daemon.
    std::optional<unsigned> peer;
    if (conn) {
      if (auto uid = base::PeerUID(*conn)) peer = *uid;
    }
    lock.lock();
    if (!conn) {
      bool closed = state->listener.Closed();
      bool temporary = !closed && temporaryAcceptFailure(conn.error());
      if (!closed && (temporary || !state->acceptFailureLogged)) {
        state->acceptFailureLogged = !temporary;
        logx::Printf("control: accept failed: {}", conn.error());
      }
      if (temporary) {
        lock.unlock();
        std::this_thread::sleep_for(kAcceptBackoff);
        lock.lock();
        continue;
      }
      --state->acceptors;
      state->acceptorsGone.notify_all();
      return;
    }
    if (peer != self) {
      logx::Printf("control: refused a connection from uid {}", peer ? std::to_string(*peer) : "?");
      continue;
    }
    state->started();
    bool lastAcceptor = --state->acceptors == 0;
    state->acceptorsGone.notify_all();
    lock.unlock();
    if (lastAcceptor) startAcceptor(state);
    ConnTask(state, std::move(*conn)).Run();
    lock.lock();
    // After Close this thread must not reach accept again: Close no longer waits for it.
    if (state->listener.Closed() || state->acceptors >= kMaxIdleAcceptors) return;
    ++state->acceptors;
  }
}

// Counts the new thread before it runs, so Close waits for it too.
void startAcceptor(const std::shared_ptr<Server::State>& state) {
  {
    std::lock_guard lock(state->acceptMu);
    ++state->acceptors;
  }
  try {
    std::thread([state] { acceptor(state); }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(state->acceptMu);
      --state->acceptors;
    }
    state->acceptorsGone.notify_all();
    // The thread that asked accepts again once its connection is done.
    logx::Printf("control: connection task: {}", e.what());
  }
}

// True when something accepts connections on the socket at `path`.
bool answers(const std::string& path) {
  return base::DialUnix(path, base::Clock::now() + kStaleProbe).has_value();
}

}  // namespace

Server::Server(Handler route) : state_(std::make_shared<State>()) {
  state_->route = std::move(route);
}

Server::~Server() { Close(); }

base::Status Server::Listen(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(base::FsPath(path), ec))) {
    // A live daemon keeps its socket; anything else at the path is left over and goes.
    if (answers(path)) return base::Failf("listen unix {}: address already in use", path);
    std::filesystem::remove(base::FsPath(path), ec);
  }
  auto ln = base::Listener::ListenUnix(path);
  if (!ln) return base::Fail(ln.error());
  (void)paths::Protect(path);  // the listener already made it 0600; this adds the owner check
  state_->listener = std::move(*ln);
  logx::Printf("control: listening on {}", path);
  startAcceptor(state_);
  return {};
}

void Server::Close() {
  state_->listener.Close();
  // Once no thread is inside accept, no connection can start after Close returns.
  std::unique_lock lock(state_->acceptMu);
  state_->acceptorsGone.wait(lock, [&] { return state_->acceptors == 0; });
}

bool Server::WaitIdle(base::Clock::duration limit) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_for(lock, limit, [&] { return state_->inflight == 0; });
}

}  // namespace halvorn::control
