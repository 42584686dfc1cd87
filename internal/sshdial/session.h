// The libssh session behind one SSHClient: its owner thread, the descriptor libssh reads (lent
// by a TCP connection, or one end of a pumped socket pair), the activity clock and the channels.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/socket.h"
#include "p2p/net/net.h"
#include "sshdial/sshdial.h"

struct ssh_session_struct;
struct ssh_event_struct;
struct ssh_channel_struct;
struct ssh_counter_struct;

namespace halvorn::sshdial {

struct ChanState;

// Whoever waits for a channel open: the result goes in once, without waiting, and an abandoned
// attempt's channel is closed instead. The owner thread hands over the channel's state, never
// a handle, so it never holds the session itself.
struct OpenAttempt {
  base::Queue<base::Result<std::shared_ptr<ChanState>>> result;
  std::atomic<bool> abandoned{false};
};

struct ChanState {
  enum class Phase { kOpening, kExecing, kOpen, kGone };
  Phase phase = Phase::kOpening;
  ssh_channel_struct* ch = nullptr;  // the owner thread's alone
  std::string command;
  std::shared_ptr<OpenAttempt> attempt;
  // Under session::mu_:
  std::string in;
  bool eof = false;
  std::optional<base::Error> err;
  std::string out;
  bool wantEOF = false;
  bool eofSent = false;
  bool closed = false;  // by this side
};

class Session {
 public:
  // Inbound and outbound bytes a channel buffers before its reader or writer waits.
  static constexpr size_t kBufferCap = 256 * 1024;

  Session(std::shared_ptr<p2p::net::Conn> conn, Options options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The handshake on the calling thread: key exchange, our pin check, authentication.
  base::Status handshake();
  // Starts the owner thread (after a handshake that succeeded).
  void start();
  void close();
  void post(std::shared_ptr<ChanState> c);
  void wake();

  std::chrono::nanoseconds quiet() const;
  const base::Signal& done() const { return done_; }
  const Options& options() const { return opts_; }

  // For the channel handles.
  std::mutex mu_;
  std::condition_variable cv_;

 private:
  base::Status attach();
  base::Status hostKeyCheck();
  void touch();
  void noteReads();
  void closeStream();
  void pumpIn();
  void pumpOut();
  void run();
  void step(const std::shared_ptr<ChanState>& cp);
  void deliver(ChanState& c, base::Result<std::shared_ptr<ChanState>> r);
  void endAll(const base::Error& why);
  bool wait(int timeoutMs);

  std::shared_ptr<p2p::net::Conn> conn_;
  Options opts_;
  ssh_session_struct* ssh_ = nullptr;
  ssh_event_struct* event_ = nullptr;
  int fd_ = -1;         // what libssh reads; libssh closes it, but not on disconnect
  bool lent_ = false;   // fd_ is the TCP connection's own socket
  base::Conn pumpEnd_;  // the socket pair's other end, when pumping
  std::thread pumpIn_, pumpOut_;
  base::Conn wakeR_, wakeW_;
  std::atomic<int64_t> last_;  // steady-clock nanoseconds of the last byte received
  // What libssh has read from a lent descriptor, and how much of it noteReads has seen.
  std::unique_ptr<ssh_counter_struct> counter_;
  uint64_t seenIn_ = 0;
  std::optional<base::Error> hostErr_;
  std::thread owner_;
  base::Signal done_;
  // Under mu_:
  bool closing_ = false;
  std::list<std::shared_ptr<ChanState>> chans_;
};

// What a channel open's wait came to: the result, or none when it gave up after `elapsed`
// with the connection quiet for `quiet`.
struct OpenWait {
  std::optional<base::Result<std::shared_ptr<ChanState>>> result;
  base::Clock::duration elapsed{};
  base::Clock::duration quiet{};
};
// Waits up to the exec quiet limit, again for what the connection's quiet time leaves of it
// (at least the re-arm wait) while it receives, and gives up once it has been quiet that long
// or the cap has passed since `start`.
OpenWait awaitOpen(OpenAttempt& a, const Limits& lim, base::Clock::time_point start,
                   const std::function<base::Clock::duration()>& quiet);

// The key whose wire form `b64` holds, its type read from inside it.
std::optional<PublicKey> publicKeyOfWire(std::string_view b64);

// The channel handle OpenExec returns.
std::unique_ptr<Channel> newChannel(std::shared_ptr<Session> s, std::shared_ptr<ChanState> c);

}  // namespace halvorn::sshdial
