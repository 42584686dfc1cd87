#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <optional>

#include "logx/logx.h"
#include "p2p/devicechannel/devicechannel.h"
#include "p2p/devicechannel/timer.h"
#include "p2p/devicechannel/wsconn.h"

namespace halvorn::p2p::devicechannel {

namespace asio = boost::asio;

const base::Error ErrNotConnected = base::Error::Sentinel("device channel not connected");

namespace {

// What a Send waits on; the io thread completes it and wakes the sender.
struct SendWait {
  explicit SendWait(base::Context wake) : wake(std::move(wake)) {}
  std::mutex mu;  // guards done, abandoned and result
  bool done = false;
  bool abandoned = false;
  base::Status result;
  base::Context wake;

  void complete(base::Status st) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      result = std::move(st);
    }
    wake.Cancel();
  }
};

struct WriteItem {
  std::shared_ptr<const std::string> text;  // null for a ping
  std::string ping;
  std::shared_ptr<SendWait> wait;
  TimePoint deadline;
};

long long wholeSeconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// One socket: its number, and (on the io thread only) the connection, timers and writes.
struct Socket {
  Socket(std::uint64_t id, asio::io_context& io, TimeSource& time)
      : id(id), heartbeat(time, io), pong(time, io), writeTimer(time, io), closeTimer(io) {}
  const std::uint64_t id;
  std::shared_ptr<WsConn> conn;
  bool opened = false;  // the handshake finished
  bool ended = false;   // dial, reads and heartbeat are over
  Timer heartbeat;
  Timer pong;
  Timer writeTimer;
  // Bounds the peer's close handshake, a network wait like the dial's: on the steady clock.
  asio::steady_timer closeTimer;
  std::deque<WriteItem> writes;
  bool writing = false;
  std::uint64_t pings = 0;
  std::string awaitedPong;
};

struct Channel::IO {
  asio::io_context ctx;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  bool tlsReady = false;
  // Everything shutdown must end so that the io thread can return.
  std::vector<std::weak_ptr<Socket>> sockets;
  std::vector<std::weak_ptr<Timer>> timers;

  std::shared_ptr<Timer> timer(TimeSource& time) {
    std::erase_if(timers, [](const auto& w) { return w.expired(); });
    auto t = std::make_shared<Timer>(time, ctx);
    timers.push_back(t);
    return t;
  }
};

Duration Backoff(int attempt) {
  int n = std::clamp(attempt, 0, 6);
  return std::min(Duration(30000), Duration(500) * (1 << n));
}

std::unique_ptr<Channel> Channel::New(std::string url, std::string token,
                                      std::shared_ptr<TimeSource> time) {
  return std::unique_ptr<Channel>(new Channel(std::move(url), std::move(token), std::move(time)));
}

Channel::Channel(std::string url, std::string token, std::shared_ptr<TimeSource> time)
    : url_(std::move(url)),
      token_(std::move(token)),
      jitter_(std::random_device{}()),
      io_(std::make_unique<IO>()),
      time_(time ? std::move(time) : SteadyTime(io_->ctx)) {
  ioThread_ = std::jthread([this] { io_->ctx.run(); });
}

Channel::~Channel() {
  Close();
  asio::post(io_->ctx, [this] { shutdown(); });
  ioThread_.join();
}

void Channel::shutdown() {
  for (auto& w : io_->sockets) {
    auto s = w.lock();
    if (!s) continue;
    s->ended = true;
    s->heartbeat.Cancel();
    s->pong.Cancel();
    s->writeTimer.Cancel();
    s->closeTimer.cancel();
    for (auto& item : s->writes) {
      if (item.wait) item.wait->complete(base::Fail(ErrNotConnected));
    }
    s->writes.clear();
    if (s->conn) s->conn->Abort();
  }
  for (auto& w : io_->timers) {
    if (auto t = w.lock()) t->Cancel();
  }
  io_->work.reset();
}

void Channel::dispatch(std::function<void()> fn) { events_.Push(std::move(fn)); }

void Channel::Connect() {
  {
    std::lock_guard lock(mu_);
    if (desiredOpen_) return;
    desiredOpen_ = true;
  }
  openSocket(false);
}

void Channel::Close() {
  SockPtr s;
  {
    std::lock_guard lock(mu_);
    desiredOpen_ = false;
    s = std::move(cur_);
  }
  if (s) closeSocket(s);
  setConnected(false);
}

bool Channel::Connected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

bool Channel::WaitConnected(Duration limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool c = Connected();
    if (c || std::chrono::steady_clock::now() >= deadline) return c;
    std::this_thread::sleep_for(kWaitPoll);
  }
}

void Channel::openSocket(bool onlyWhenNone) {
  SockPtr s;
  {
    std::lock_guard lock(mu_);
    if (onlyWhenNone && cur_) return;
    s = std::make_shared<Socket>(++nextID_, io_->ctx, *time_);
    cur_ = s;
  }
  asio::post(io_->ctx, [this, s] { run(s); });
}

void Channel::run(const SockPtr& s) {
  if (s->ended) return;
  std::erase_if(io_->sockets, [](const auto& w) { return w.expired(); });
  io_->sockets.push_back(s);
  if (!io_->tlsReady) {
    auto st = net::ConfigureClientTLS(io_->tls.native_handle(), TLS);
    if (!st) {
      logx::Printf("p2p: device channel TLS settings: {}", st.error());
      return handleDrop(s, false, 0);
    }
    io_->tlsReady = true;
  }
  auto target = ParseTarget(url_);
  if (!target) return handleDrop(s, false, 0);
  s->conn = NewWsConn(io_->ctx, io_->tls, *target, token_);
  s->conn->Open(kHandshakeTimeout, [this, s](std::error_code ec, int status) {
    if (s->ended) return s->conn->Abort();
    if (ec) return handleDrop(s, false, status);
    {
      std::lock_guard lock(mu_);
      if (cur_ != s) {
        s->ended = true;
        s->conn->Abort();
        return;
      }
      openedAt_ = time_->Now();
    }
    s->opened = true;
    // The connection keeps this callback: a weak reference keeps it from owning the socket.
    s->conn->OnPong([weak = std::weak_ptr<Socket>(s)](std::string payload) {
      auto s = weak.lock();
      if (s && !s->awaitedPong.empty() && payload == s->awaitedPong) {
        s->awaitedPong.clear();
        s->pong.Cancel();
      }
    });
    setConnected(true);
    heartbeat(s, time_->Now());
    readLoop(s);
  });
}

void Channel::readLoop(const SockPtr& s) {
  s->conn->Read([this, s](std::error_code ec, std::string message) {
    if (ec) return handleDrop(s, false, 0);
    if (s->ended) return;
    handle(message);
    readLoop(s);
  });
}

void Channel::heartbeat(const SockPtr& s, TimePoint tick) {
  TimePoint next = tick + PingInterval;
  s->heartbeat.ArmAt(next, [this, s, next] {
    if (s->ended) return;
    s->awaitedPong = std::to_string(++s->pings);
    s->writes.push_back(WriteItem{nullptr, s->awaitedPong, nullptr, time_->Now() + kWriteTimeout});
    pump(s);
    s->pong.ArmAt(time_->Now() + PongTimeout, [this, s] {
      if (s->ended) return;
      logx::Printf("p2p: device channel ping unanswered for {} s \u2014 reconnecting",
                   wholeSeconds(PongTimeout));
      handleDrop(s, false, 0);
    });
    heartbeat(s, next);
  });
}

void Channel::pump(const SockPtr& s) {
  while (!s->writing && !s->writes.empty()) {
    WriteItem& item = s->writes.front();
    if (item.wait) {
      std::lock_guard lock(item.wait->mu);
      if (item.wait->abandoned) {
        s->writes.pop_front();
        continue;
      }
    }
    s->writing = true;
    // A write still running at its deadline leaves the framing unknown: the socket goes.
    s->writeTimer.ArmAt(item.deadline, [this, s] {
      if (s->ended || !s->writing) return;
      if (auto& wait = s->writes.front().wait) {
        wait->complete(base::Fail(base::ErrDeadlineExceeded.Wrap("device channel write")));
      }
      handleDrop(s, false, 0);
    });
    auto done = [this, s](std::error_code ec) {
      s->writeTimer.Cancel();
      if (s->writes.empty()) return;
      WriteItem finished = std::move(s->writes.front());
      s->writes.pop_front();
      s->writing = false;
      if (finished.wait) {
        finished.wait->complete(
            ec ? base::Status(base::Failf("device channel write: {}", ec.message()))
               : base::Status());
      }
      if (ec) return handleDrop(s, false, 0);
      pump(s);
    };
    if (item.text) {
      s->conn->Write(item.text, done);
    } else {
      s->conn->Ping(item.ping, done);
    }
  }
}

void Channel::handleDrop(const SockPtr& s, bool recycled, int status) {
  bool wanted;
  {
    std::lock_guard lock(mu_);
    if (cur_ != s) return;
    cur_.reset();
    if (desiredOpen_ && !downSince_) downSince_ = time_->Now();
    wanted = desiredOpen_;
  }
  closeSocket(s);
  setConnected(false);
  if (status == 401 || status == 403) {
    {
      std::lock_guard lock(mu_);
      desiredOpen_ = false;
    }
    dispatch([this, status] {
      if (OnRevoked) OnRevoked(status);
    });
    return;
  }
  if (wanted) scheduleReconnect(recycled);
}

void Channel::closeSocket(const SockPtr& s) {
  asio::post(io_->ctx, [s] {
    if (s->ended) return;
    s->ended = true;
    s->heartbeat.Cancel();
    s->pong.Cancel();
    s->writeTimer.Cancel();
    for (auto& item : s->writes) {
      if (item.wait) item.wait->complete(base::Fail(ErrNotConnected));
    }
    s->writes.clear();
    if (!s->conn) return;
    if (!s->opened) return s->conn->Abort();
    s->closeTimer.expires_after(kForcedClose);
    s->closeTimer.async_wait([s](boost::system::error_code ec) {
      if (!ec) s->conn->Abort();
    });
    s->conn->Close([s](std::error_code) {
      s->closeTimer.cancel();
      s->conn->Abort();
    });
  });
}

void Channel::scheduleReconnect(bool recycled) {
  Duration delay;
  std::uint64_t gen;
  {
    std::lock_guard lock(mu_);
    int attempt = attempt_++;
    gen = gen_;
    double r = std::uniform_real_distribution<double>(0.0, 1.0)(jitter_);
    Duration base = Backoff(recycled ? 0 : attempt + 1);
    delay = std::chrono::duration_cast<Duration>(base * (0.75 + 0.5 * r));
  }
  TimePoint at = time_->Now() + delay;
  asio::post(io_->ctx, [this, at, gen] {
    auto timer = io_->timer(*time_);
    timer->ArmAt(at, [this, timer, gen] {
      {
        std::lock_guard lock(mu_);
        if (!desiredOpen_ || gen_ != gen || cur_) return;
      }
      openSocket(true);
    });
  });
}

void Channel::setConnected(bool connected) {
  bool changed;
  std::optional<std::chrono::steady_clock::duration> outage;
  {
    std::lock_guard lock(mu_);
    changed = connected_ != connected;
    connected_ = connected;
    if (connected) {
      attempt_ = 0;
      if (downSince_) {
        auto down = time_->Now() - *downSince_;
        if (down >= OutageThreshold) outage = down;
        downSince_.reset();
      }
    }
  }
  if (changed) {
    dispatch([this, connected] {
      if (OnStateChange) OnStateChange(connected);
    });
  }
  if (outage) {
    logx::Printf("p2p: device channel back after {} s down", wholeSeconds(*outage));
    auto d = std::chrono::duration_cast<Duration>(*outage);
    dispatch([this, d] {
      if (OnRecovered) OnRecovered(d);
    });
  }
}

void Channel::Recycle(bool force) {
  SockPtr s;
  {
    std::lock_guard lock(mu_);
    bool young = openedAt_ && time_->Now() - *openedAt_ < RecycleMinAge;
    if (!desiredOpen_ || !cur_ || (!force && young)) return;
    s = cur_;
  }
  logx::Printf("p2p: device channel recycled");
  handleDrop(s, true, 0);
}

void Channel::ReconnectNow() {
  SockPtr s;
  {
    std::lock_guard lock(mu_);
    if (!desiredOpen_ || connected_) return;
    s = std::move(cur_);
    ++gen_;
    if (!downSince_) downSince_ = time_->Now();
  }
  if (s) closeSocket(s);
  logx::Printf("p2p: network changed \u2014 device channel reconnecting now");
  openSocket(false);
}

base::Status Channel::Send(const base::Context& ctx, const signal::OutgoingFrame& frame) {
  auto text = signal::Encode(frame);
  if (!text) return base::Fail(text.error());
  SockPtr s;
  {
    std::lock_guard lock(mu_);
    if (!connected_ || !cur_) return base::Fail(ErrNotConnected);
    s = cur_;
  }
  // The caller's time left counts on the channel's clock from now.
  auto limit = std::min<std::chrono::steady_clock::duration>(kWriteTimeout, ctx.Remaining());
  TimePoint deadline = time_->Now() + limit;
  base::Context wake = ctx.WithCancel();
  auto wait = std::make_shared<SendWait>(wake);
  auto item = WriteItem{std::make_shared<const std::string>(std::move(*text)), "", wait, deadline};
  asio::post(io_->ctx, [this, s, item = std::move(item)]() mutable {
    if (s->ended) return item.wait->complete(base::Fail(ErrNotConnected));
    s->writes.push_back(std::move(item));
    pump(s);
  });
  wake.SleepFor(kWriteTimeout + std::chrono::seconds(1));
  std::lock_guard lock(wait->mu);
  if (wait->done) return wait->result;
  wait->abandoned = true;
  auto err = ctx.Err().value_or(base::ErrDeadlineExceeded);
  return base::Fail(err.Wrap("device channel write"));
}

void Channel::handle(const std::string& message) {
  auto f = signal::DecodeIncoming(message);
  if (!f) return;
  if (f->Type == "error") {
    dispatch([this, code = f->ErrorCode, id = f->ConnectionID] {
      if (OnError) OnError(code, id);
    });
  } else if (f->Type == "signal") {
    dispatch([this, frame = std::move(*f)] {
      if (OnSignal) OnSignal(frame);
    });
  } else if (f->Type == "connection") {
    dispatch([this, grant = std::move(f->Grant)] {
      if (OnConnectionOffered) OnConnectionOffered(grant);
    });
  } else if (f->Type == "keys-changed") {
    coalesceKeysChanged();
  }
}

void Channel::coalesceKeysChanged() {
  {
    std::lock_guard lock(mu_);
    if (keysCoalescing_) return;
    keysCoalescing_ = true;
  }
  auto timer = io_->timer(*time_);
  timer->ArmAt(time_->Now() + KeysCoalesce, [this, timer] {
    {
      std::lock_guard lock(mu_);
      keysCoalescing_ = false;
    }
    dispatch([this] {
      if (OnKeysChanged) OnKeysChanged();
    });
  });
}

}  // namespace halvorn::p2p::devicechannel
