#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "control/control.h"
#include "control/request_reader.h"
#include "control/server_platform.h"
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
// idle ones; a thread per connection would cost more than serving /health.
constexpr int kMaxIdleAcceptors = 16;
// Callers write their request as soon as they connect. A connection still silent this long after
// accept leaves its thread and waits in the watcher's poll set until it sends something.
constexpr auto kFirstBytesGrace = 10ms;
// Silent connections the watcher keeps; past this the oldest is closed, so descriptors stay
// well under the usual limit of 1,024 and a flood of idle connections cannot lock /health out.
constexpr size_t kMaxSilent = 512;

// An accepted connection not yet served, with the end of its read deadline.
struct Pending {
  base::Conn conn;
  base::Clock::time_point deadline;
};

}  // namespace

struct Server::State {
  Handler route;
  base::Listener listener;
  base::TaskGroup* threads = nullptr;  // the server's; it joins them all before it goes

  std::mutex mu;  // guards inflight, open and cut
  std::condition_variable idle;
  int inflight = 0;  // accepted connections not yet done, taken-over ones excluded

  void started() {
    std::lock_guard lock(mu);
    ++inflight;
  }
  void finished() {
    std::lock_guard lock(mu);
    if (--inflight == 0) idle.notify_all();
  }

  // Guards the thread counts, the queues and watching below, and stopping. Threads: acceptors +
  // serving stays at most kMaxConnectionTasks.
  std::mutex acceptMu;
  std::condition_variable acceptorsGone;
  int acceptors = 0;  // threads in accept, up to the start of their connection
  int serving = 0;    // threads serving a connection, taken-over ones excluded
  bool acceptFailureLogged = false;
  std::deque<Pending> ready;     // sent bytes while every thread was busy
  std::deque<Pending> arrivals;  // silent, for the watcher to take
  bool watching = false;         // the watcher runs and will take arrivals
  base::Conn wakeWatcher, watcherWakes;

  void wake() { (void)wakeWatcher.Write("w", base::Clock::now()); }

  // The connections being served or taken over, for Stop to wake; guarded by mu, with cut
  // (Stop has shut them down, and shuts down any that comes).
  std::set<std::shared_ptr<base::Conn>> open;
  bool cut = false;
  bool stopping = false;  // guarded by acceptMu: ready and silent connections are closed

  std::shared_ptr<base::Conn> opened(base::Conn conn) {
    auto shared = std::make_shared<base::Conn>(std::move(conn));
    std::lock_guard lock(mu);
    if (cut) shared->Shutdown();
    open.insert(shared);
    return shared;
  }
  void closed(const std::shared_ptr<base::Conn>& conn) {
    std::lock_guard lock(mu);
    open.erase(conn);
  }
};

// One connection from accept to reply.
class ConnTask {
 public:
  ConnTask(std::shared_ptr<Server::State> state, Pending job)
      : state_(std::move(state)), deadline_(job.deadline) {
    conn_ = state_->opened(std::move(job.conn));
  }

  // True when a route took the connection over (it is then no longer counted as served).
  bool Run() {
    bool counted = true;
    serve(counted);
    state_->closed(conn_);
    conn_.reset();
    if (counted) state_->finished();
    return !counted;
  }

 private:
  void serve(bool& counted) {
    BufReader rd([&](std::span<char> buf) { return conn_->Read(buf, deadline_); });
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
      // A taken-over connection may live for hours; it must not hold up shutdown, nor take
      // one of the server's tasks.
      counted = false;
      state_->finished();
      {
        std::lock_guard lock(state_->acceptMu);
        --state_->serving;
      }
      return BufConn(conn_, rd.TakeBuffered());
    };
    Response resp = state_->route(*req);
    if (req->Done()) return;
    (void)WriteResponse(*conn_, req->Gzip, resp);
  }

  void writeBadRequest() {
    (void)WriteResponse(*conn_, false, Reply({{"error", "Bad request"}}, 400));
  }

  std::shared_ptr<Server::State> state_;
  std::shared_ptr<base::Conn> conn_;
  base::Clock::time_point deadline_;
};

namespace {

void startWorker(const std::shared_ptr<Server::State>& state, std::optional<Pending> job);

bool readableWithin(const base::Conn& conn, base::Clock::duration wait) {
  const base::Conn* one[] = {&conn};
  auto ready = base::WaitReadable(one, base::Clock::now() + wait);
  return !ready || !ready->empty();
}

// Hands a silent connection to the watcher, or ends it when the watcher has stopped.
void park(const std::shared_ptr<Server::State>& state, Pending job) {
  std::unique_lock lock(state->acceptMu);
  if (!state->watching || state->stopping) {
    lock.unlock();
    job.conn.Close();
    state->finished();
    return;
  }
  state->arrivals.push_back(std::move(job));
  state->wake();
}

// Serves a connection that sent bytes: on a thread of its own while there is room, else after
// the next connection a busy thread finishes.
void dispatch(const std::shared_ptr<Server::State>& state, Pending job) {
  std::unique_lock lock(state->acceptMu);
  if (state->acceptors + state->serving >= kMaxConnectionTasks) {
    state->ready.push_back(std::move(job));
    return;
  }
  ++state->serving;
  lock.unlock();
  startWorker(state, std::move(job));
}

// A thread's work: a connection it was given, else ones it accepts or finds ready, until enough
// threads wait in accept or the listener closes. Counted among the serving when given one,
// among the acceptors otherwise, from before it starts.
void worker(const std::shared_ptr<Server::State>& state, std::optional<Pending> job) {
  const unsigned self = base::OwnUID();
  std::unique_lock lock(state->acceptMu);
  while (true) {
    bool fresh = !job;
    if (fresh) {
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
        logx::Printf("control: refused a connection from uid {}",
                     peer ? std::to_string(*peer) : "?");
        continue;
      }
      state->started();
      --state->acceptors;
      ++state->serving;
      bool another = state->acceptors == 0 && state->serving < kMaxConnectionTasks;
      if (another) ++state->acceptors;
      state->acceptorsGone.notify_all();
      job = Pending{std::move(*conn), base::Clock::now() + kReadDeadline};
      lock.unlock();
      if (another) startWorker(state, std::nullopt);
    } else {
      lock.unlock();
    }
    bool takenOver = false;
    if (fresh && !readableWithin(job->conn, kFirstBytesGrace)) {
      park(state, std::move(*job));
    } else {
      takenOver = ConnTask(state, std::move(*job)).Run();
    }
    job.reset();
    // A taken-over connection's route ran on this thread, which the server no longer counts.
    if (takenOver) return;
    lock.lock();
    if (!state->ready.empty() && !state->stopping) {
      job = std::move(state->ready.front());
      state->ready.pop_front();
      continue;
    }
    --state->serving;
    // After Close this thread must not reach accept again: Close no longer waits for it.
    if (state->listener.Closed() || state->acceptors >= kMaxIdleAcceptors) return;
    ++state->acceptors;
  }
}

// The caller has counted the thread (serving with a job, an acceptor without), so Close waits
// for it too.
void startWorker(const std::shared_ptr<Server::State>& state, std::optional<Pending> job) {
  bool serving = job.has_value();
  try {
    // Shared so that the task stays copyable, as the group's std::function needs.
    auto given = std::make_shared<std::optional<Pending>>(std::move(job));
    state->threads->Go([state, given] { worker(state, std::move(*given)); });
  } catch (const std::system_error& e) {
    // The job went with the lambda that failed to start and is closed; a thread that asked for
    // an acceptor accepts again once its connection is done.
    {
      std::lock_guard lock(state->acceptMu);
      if (serving) {
        --state->serving;
      } else {
        --state->acceptors;
      }
    }
    if (serving) state->finished();
    state->acceptorsGone.notify_all();
    logx::Printf("control: connection task: {}", e.what());
  }
}

// Watches the silent connections: one that sends bytes (or hangs up) is served, one that stays
// silent past its read deadline is closed, and the oldest goes when there are too many. Ends
// once the listener is closed and nothing is left to watch.
void watcher(const std::shared_ptr<Server::State>& state) {
  std::deque<Pending> silent;
  bool crowdLogged = false;
  while (true) {
    {
      std::lock_guard lock(state->acceptMu);
      for (auto& job : state->arrivals) silent.push_back(std::move(job));
      state->arrivals.clear();
      if (state->stopping) {
        for (auto& job : silent) job.conn.Close();
        for (size_t i = 0; i < silent.size(); ++i) state->finished();
        silent.clear();
      }
      if (silent.empty() && state->listener.Closed()) {
        state->watching = false;
        return;
      }
    }
    while (silent.size() > kMaxSilent) {
      if (!crowdLogged) logx::Printf("control: too many silent connections; closing the oldest");
      crowdLogged = true;
      silent.front().conn.Close();
      silent.pop_front();
      state->finished();
    }
    if (silent.empty()) crowdLogged = false;

    std::vector<const base::Conn*> set{&state->watcherWakes};
    base::Deadline next;
    for (const auto& job : silent) {
      set.push_back(&job.conn);
      if (!next || job.deadline < *next) next = job.deadline;
    }
    auto readable = base::WaitReadable(set, next);
    if (!readable) {
      logx::Printf("control: watching connections: {}", readable.error());
      std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    char drain[256];
    if (!readable->empty() && readable->front() == 0) {
      (void)state->watcherWakes.Read(drain, base::Clock::now());
    }
    std::vector<bool> speaks(silent.size());
    for (size_t i : *readable) {
      if (i > 0) speaks[i - 1] = true;
    }
    auto now = base::Clock::now();
    std::deque<Pending> still;
    for (size_t i = 0; i < silent.size(); ++i) {
      if (speaks[i]) {
        dispatch(state, std::move(silent[i]));
      } else if (silent[i].deadline <= now) {
        silent[i].conn.Close();
        state->finished();
      } else {
        still.push_back(std::move(silent[i]));
      }
    }
    silent = std::move(still);
  }
}

// True when something accepts connections on the socket at `path`.
bool answers(const std::string& path) {
  return base::DialUnix(path, base::Clock::now() + kStaleProbe).has_value();
}

}  // namespace

Server::Server(Handler route) : state_(std::make_shared<State>()) {
  state_->route = std::move(route);
  state_->threads = &threads_;
}

Server::~Server() { Stop(); }

base::Status Server::Listen(const std::string& path) {
  if (PathEntry at = entryAt(path); at != PathEntry::none) {
    if (at == PathEntry::socket && answers(path)) {
      return base::Failf("listen unix {}: address already in use", path);
    }
    removeEntry(path);
  }
  auto wake = base::ConnPair();
  if (!wake) return base::Fail(wake.error());
  auto ln = base::Listener::ListenUnix(path);
  if (!ln) return base::Fail(ln.error());
  state_->wakeWatcher = std::move(wake->first);
  state_->watcherWakes = std::move(wake->second);
  (void)paths::Protect(path);  // the listener already made it 0600; this adds the owner check
  state_->listener = std::move(*ln);
  logx::Printf("control: listening on {}", path);
  {
    std::lock_guard lock(state_->acceptMu);
    state_->watching = true;
    ++state_->acceptors;
  }
  auto state = state_;
  try {
    threads_.Go([state] { watcher(state); });
  } catch (const std::system_error& e) {
    // Silent connections are then closed after their grace instead of waiting.
    std::lock_guard lock(state_->acceptMu);
    state_->watching = false;
    logx::Printf("control: connection watcher: {}", e.what());
  }
  startWorker(state_, std::nullopt);
  return {};
}

void Server::Close() {
  state_->listener.Close();
  state_->wake();
  // Once no thread is inside accept, no connection can start after Close returns.
  std::unique_lock lock(state_->acceptMu);
  state_->acceptorsGone.wait(lock, [&] { return state_->acceptors == 0; });
}

void Server::Stop() {
  Close();
  std::deque<Pending> ready;
  {
    std::lock_guard lock(state_->acceptMu);
    state_->stopping = true;
    ready.swap(state_->ready);
  }
  for (auto& job : ready) {
    job.conn.Close();
    state_->finished();
  }
  {
    std::lock_guard lock(state_->mu);
    state_->cut = true;
    for (const auto& conn : state_->open) conn->Shutdown();
  }
  state_->wake();
  threads_.Wait();
}

bool Server::WaitIdle(base::Clock::duration limit) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_for(lock, limit, [&] { return state_->inflight == 0; });
}

}  // namespace halvorn::control
