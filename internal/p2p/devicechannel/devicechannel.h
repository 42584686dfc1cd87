// The device channel: one authenticated WebSocket from this device to the control plane, kept
// open while its owner wants it. It reconnects with jittered exponential backoff, checks the link
// with pings, can be recycled or redialled at once, reports a refused handshake (401/403) as
// revocation, and hands every event to the owner's callbacks on one ordered event thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "p2p/devicechannel/events.h"
#include "p2p/devicechannel/timesource.h"
#include "p2p/net/tls.h"
#include "p2p/signal/signal.h"

namespace halvorn::p2p::devicechannel {

using Duration = std::chrono::milliseconds;

inline constexpr Duration kHandshakeTimeout{30000};
inline constexpr Duration kWriteTimeout{15000};
// A close handshake that takes longer is cut short.
inline constexpr Duration kForcedClose{2000};
inline constexpr Duration kWaitPoll{50};

// "device channel not connected"
extern const base::Error ErrNotConnected;

// min(30 s, 0.5 s x 2^min(attempt, 6)).
Duration Backoff(int attempt);

struct Socket;

class Channel {
 public:
  // Starts the event thread. Callbacks, durations and TLS are set before Connect. `time` runs
  // the channel's schedule; the steady clock when null.
  static std::unique_ptr<Channel> New(std::string url, std::string token,
                                      std::shared_ptr<TimeSource> time = nullptr);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::function<void(const signal::IncomingFrame&)> OnSignal;
  std::function<void(const signal::ConnectionGrant&)> OnConnectionOffered;
  std::function<void(const std::string& code, const std::string& connectionID)> OnError;
  std::function<void(bool connected)> OnStateChange;
  // The handshake was refused with this status (401 or 403); the channel stays closed.
  std::function<void(int status)> OnRevoked;
  std::function<void()> OnKeysChanged;
  std::function<void(Duration outage)> OnRecovered;

  Duration PingInterval{25000};
  Duration PongTimeout{15000};
  Duration RecycleMinAge{30000};
  Duration OutageThreshold{5000};
  Duration KeysCoalesce{2000};
  // The roots to trust for wss, besides the system's.
  net::TLSClientOptions TLS;

  void Connect();
  void Close();
  bool Connected() const;
  // The caller's own wait, on the steady clock whatever the channel's time source.
  bool WaitConnected(Duration limit) const;
  // Drops and reopens the socket unless it is younger than RecycleMinAge (or `force`).
  void Recycle(bool force);
  // While wanted but down: dial now instead of waiting out the backoff.
  void ReconnectNow();
  // One text message within 15 s and `ctx`; a write that fails or times out drops the socket.
  base::Status Send(const base::Context& ctx, const signal::OutgoingFrame& frame);

 private:
  Channel(std::string url, std::string token, std::shared_ptr<TimeSource> time);
  using SockPtr = std::shared_ptr<Socket>;

  void openSocket(bool onlyWhenNone);
  void run(const SockPtr& s);
  void readLoop(const SockPtr& s);
  void heartbeat(const SockPtr& s, TimePoint tick);
  void pump(const SockPtr& s);
  void handleDrop(const SockPtr& s, bool recycled, int status);
  void closeSocket(const SockPtr& s);
  void scheduleReconnect(bool recycled);
  void setConnected(bool connected);
  void handle(const std::string& message);
  void coalesceKeysChanged();
  void dispatch(std::function<void()> fn);
  void shutdown();

  const std::string url_;
  const std::string token_;

  mutable std::mutex mu_;  // guards the members from desiredOpen_ to jitter_
  bool desiredOpen_ = false;
  bool connected_ = false;
  SockPtr cur_;
  int attempt_ = 0;
  std::optional<TimePoint> openedAt_;
  std::optional<TimePoint> downSince_;
  std::uint64_t gen_ = 0;
  bool keysCoalescing_ = false;
  std::uint64_t nextID_ = 0;
  std::mt19937_64 jitter_;

  EventQueue events_;
  // The io thread's context, TLS context and what it keeps track of; io thread only.
  struct IO;
  std::unique_ptr<IO> io_;
  const std::shared_ptr<TimeSource> time_;
  std::jthread ioThread_;
};

}  // namespace halvorn::p2p::devicechannel
