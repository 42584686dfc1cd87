#include "sshdial/session.h"

#include <libssh/libssh.h>

#include <array>

#include "base/strings.h"
#include "logx/logx.h"
#include "sshdial/platform.h"

namespace halvorn::sshdial {
namespace {

using Clock = base::Clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr size_t kChunk = 32 * 1024;
constexpr size_t kStderrChunk = 4096;
// The owner thread looks at its channels at least this often, whatever the socket does.
constexpr int kIdleWaitMs = 1000;

int64_t nowNs() { return Clock::now().time_since_epoch().count(); }

base::Error sshError(ssh_session s, std::string_view what) {
  const char* text = ssh_get_error(s);
  std::string msg = text != nullptr && *text != '\0' ? text : "connection closed";
  return base::Error(std::string(what) + ": " + msg);
}

void initLibssh() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace

Session::Session(std::shared_ptr<p2p::net::Conn> conn, Options options)
    : conn_(std::move(conn)),
      opts_(std::move(options)),
      last_(nowNs()),
      counter_(std::make_unique<ssh_counter_struct>()) {}

Session::~Session() {
  close();
  if (owner_.joinable()) owner_.join();
  closeStream();
  if (pumpIn_.joinable()) pumpIn_.join();
  if (pumpOut_.joinable()) pumpOut_.join();
  for (auto& c : chans_) {
    if (c->ch != nullptr) ssh_channel_free(c->ch);
  }
  if (event_ != nullptr) ssh_event_free(event_);
  if (ssh_ != nullptr) ssh_free(ssh_);  // closes fd_ unless ssh_disconnect has let it go
  conn_->Close();
}

void Session::touch() { last_.store(nowNs()); }

// libssh reads a lent descriptor inside every step, bytes that came while this thread was busy
// elsewhere (writing a pin, say) among them; each read it made since the last look counts.
void Session::noteReads() {
  if (!lent_ || counter_->in_bytes == seenIn_) return;
  seenIn_ = counter_->in_bytes;
  touch();
}

std::chrono::nanoseconds Session::quiet() const {
  return std::chrono::nanoseconds(nowNs() - last_.load());
}

// Ends what libssh reads without naming its descriptor, which libssh closes on a socket error
// (the number is then free for any thread's next socket): a lent socket is shut down through
// the connection's own descriptor, a pair through its far end.
void Session::closeStream() {
  conn_->Close();
  if (pumpEnd_.Valid()) pumpEnd_.Shutdown();
}

// Gives libssh a descriptor: the TCP socket itself when there is one, else a socket pair whose
// far end the pumps join to the connection.
base::Status Session::attach() {
  auto* sc = dynamic_cast<p2p::net::SocketConn*>(conn_.get());
  if (sc != nullptr && sc->IsTCP()) sc->Control([](int fd) { setNoDelay(fd); });
  if (kLendTCP && sc != nullptr && sc->IsTCP()) {
    base::Result<int> d = base::Fail(base::ErrClosed);
    sc->Control([&](int fd) { d = dupSocket(fd); });
    if (!d) return base::Fail(d.error());
    fd_ = *d;
    lent_ = true;
    return {};
  }
  auto pair = base::ConnPair();
  if (!pair) return base::Fail(pair.error());
  auto d = dupSocket(pair->first.Native());
  if (!d) return base::Fail(d.error());
  fd_ = *d;
  pumpEnd_ = std::move(pair->second);
  // A loopback TCP pair where there is no socket pair: no Nagle delay on either end.
  setNoDelay(fd_);
  setNoDelay(pumpEnd_.Native());
  pumpIn_ = std::thread([this] { pumpIn(); });
  pumpOut_ = std::thread([this] { pumpOut(); });
  return {};
}

void Session::pumpIn() {
  std::array<char, kChunk> buf;
  while (true) {
    auto n = conn_->Read(buf);
    if (!n || *n == 0) break;
    touch();
    if (!pumpEnd_.Write({buf.data(), *n})) break;
  }
  pumpEnd_.ShutdownWrite();
}

void Session::pumpOut() {
  std::array<char, kChunk> buf;
  while (true) {
    auto n = pumpEnd_.Read(buf);
    if (!n || *n == 0) break;
    if (conn_->Write({buf.data(), *n}).status.has_value() == false) break;
  }
  if (auto* cw = dynamic_cast<p2p::net::CloseWriter*>(conn_.get())) {
    (void)cw->CloseWrite();
  } else {
    conn_->Close();
  }
}

bool Session::wait(int timeoutMs) {
  bool wantWrite = (ssh_get_poll_flags(ssh_) & SSH_WRITE_PENDING) != 0;
  auto r = waitSocket(fd_, wantWrite, wakeR_.Valid() ? wakeR_.Native() : -1, timeoutMs);
  if (!r) return false;
  if (r->woken) {
    // Takes every wake byte waiting, without waiting for more.
    std::array<char, 256> buf;
    while (wakeR_.Read(buf, Clock::now()).value_or(0) > 0) {
    }
  }
  return true;
}

base::Status Session::hostKeyCheck() {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(ssh_, &key) != SSH_OK) {
    return base::Fail(sshError(ssh_, "host key"));
  }
  char* b64 = nullptr;
  int rc = ssh_pki_export_pubkey_base64(key, &b64);
  ssh_key_free(key);
  if (rc != SSH_OK || b64 == nullptr) return base::Fail(sshError(ssh_, "host key"));
  auto parsed = publicKeyOfWire(b64);
  ssh_string_free_char(b64);
  if (!parsed) return base::Fail(base::Error("ssh: host key: unreadable"));
  const PublicKey& got = *parsed;
  // Every refusal shows as ErrHostKeyChanged: the caller learns the host key was the reason.
  auto refuse = [&] {
    hostErr_ = ErrHostKeyChanged;
    return base::Fail(ErrHostKeyChanged);
  };
  if (opts_.KnownHosts.Path == "-") return refuse();
  if (auto pin = opts_.KnownHosts.Pinned(opts_.Token)) {
    if (pin->wire == got.wire) return {};
    return refuse();
  }
  if (opts_.Strict) return refuse();
  if (auto pinned = opts_.KnownHosts.Pin(opts_.Token, got); !pinned) {
    logx::Printf("ssh-dial: couldn't pin {}: {}", opts_.Token, pinned.error());
  }
  return {};
}

base::Status Session::handshake() {
  initLibssh();
  base::Result<sshkey::Ed25519> signer =
      opts_.Signer ? base::Result<sshkey::Ed25519>(*opts_.Signer) : ClientSigner();
  if (!signer) {
    conn_->Close();
    return base::Fail(ErrKeyNotAccepted);
  }
  auto key = signer->ToLibssh();
  if (!key) {
    conn_->Close();
    return base::Fail(ErrKeyNotAccepted);
  }
  logx::Printf("ssh-dial: offering key {} to {}", signer->FingerprintText(), opts_.Token);

  if (auto attached = attach(); !attached) {
    conn_->Close();
    return base::Fail(Unreachable(attached.error()));
  }
  ssh_ = ssh_new();
  event_ = ssh_event_new();
  auto pair = base::ConnPair();
  if (ssh_ == nullptr || event_ == nullptr || !pair) {
    closeStream();
    return base::Fail(Unreachable(base::Error("ssh: out of resources")));
  }
  wakeR_ = std::move(pair->first);
  wakeW_ = std::move(pair->second);
  socket_t sfd = static_cast<socket_t>(fd_);
  int off = 0;
  ssh_options_set(ssh_, SSH_OPTIONS_PROCESS_CONFIG, &off);
  ssh_options_set(ssh_, SSH_OPTIONS_FD, &sfd);
  ssh_set_counters(ssh_, counter_.get(), nullptr);
  ssh_options_set(ssh_, SSH_OPTIONS_HOST, opts_.Token.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_USER, opts_.User.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_KNOWNHOSTS, kNullDevice);
  ssh_options_set(ssh_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNullDevice);
  if (opts_.KnownHosts.Path != "-") {
    if (auto pin = opts_.KnownHosts.Pinned(opts_.Token)) {
      std::string algos = base::Join(algorithmsFor(pin->type), ",");
      ssh_options_set(ssh_, SSH_OPTIONS_HOSTKEYS, algos.c_str());
    }
  }
  ssh_set_blocking(ssh_, 0);

  const Limits& lim = opts_.limits;
  auto start = Clock::now();
  std::optional<Clock::time_point> closedAt;
  // Runs one non-blocking step until it stops asking for more, watching the stream: no byte
  // for the stall limit, or the cap since the start, closes it, which fails the step. The
  // watch follows the step, which has read whatever woke the wait.
  auto drive = [&](auto&& stepFn, int again) -> int {
    while (true) {
      int rc = stepFn();
      noteReads();
      if (rc != again) return rc;
      if (closedAt) {
        if (Clock::now() - *closedAt > 4 * lim.tick) return SSH_ERROR;
      } else if (auto q = quiet(); q >= lim.handshakeStall) {
        logx::Printf("ssh-dial: handshake stalled (no data for {}s) {} — closing",
                     duration_cast<seconds>(q).count(), opts_.Token);
        closeStream();
        closedAt = Clock::now();
      } else if (Clock::now() - start >= lim.handshakeCap) {
        closeStream();
        closedAt = Clock::now();
      }
      wait(static_cast<int>(lim.tick.count()));
    }
  };
  int rc = drive([&] { return ssh_connect(ssh_); }, SSH_AGAIN);
  if (rc != SSH_OK) {
    auto err = sshError(ssh_, "ssh: handshake");
    closeStream();
    return base::Fail(Unreachable(err));
  }
  if (auto checked = hostKeyCheck(); !checked) {
    closeStream();
    if (hostErr_) return base::Fail(*hostErr_);
    return base::Fail(Unreachable(checked.error()));
  }
  rc = drive([&] { return ssh_userauth_publickey(ssh_, nullptr, key->get()); }, SSH_AUTH_AGAIN);
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
    closeStream();
    return base::Fail(ErrKeyNotAccepted);
  }
  if (rc != SSH_AUTH_SUCCESS) {
    auto err = sshError(ssh_, "ssh: auth");
    closeStream();
    return base::Fail(Unreachable(err));
  }
  ssh_event_add_session(event_, ssh_);
  logx::Printf("ssh-dial: handshake+auth OK {}@{}", opts_.User, opts_.Token);
  return {};
}

void Session::start() {
  owner_ = std::thread([this] { run(); });
}

void Session::close() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake();
}

void Session::wake() {
  if (wakeW_.Valid()) (void)wakeW_.TryWrite("x");
}

void Session::post(std::shared_ptr<ChanState> c) {
  {
    std::lock_guard lock(mu_);
    if (closing_ || done_.Closed()) {
      c->attempt->result.Push(base::Fail(ErrConnectionLost));
      return;
    }
    chans_.push_back(std::move(c));
  }
  wake();
}

void Session::deliver(ChanState& c, base::Result<std::shared_ptr<ChanState>> r) {
  // Handed over once; dropping our hold keeps a delivered handle from pinning the session.
  if (c.attempt) c.attempt->result.Push(std::move(r));
  c.attempt.reset();
}

// One look at a channel, under mu_.
void Session::step(const std::shared_ptr<ChanState>& cp) {
  ChanState& c = *cp;
  using Phase = ChanState::Phase;
  if (c.phase == Phase::kOpening) {
    if (c.closed) {
      c.phase = Phase::kGone;
      return;
    }
    int rc = ssh_channel_open_session(c.ch);
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) {
      deliver(c, base::Fail(sshError(ssh_, "ssh: open channel")));
      c.phase = Phase::kGone;
      return;
    }
    c.phase = Phase::kExecing;
  }
  if (c.phase == Phase::kExecing) {
    int rc = ssh_channel_request_exec(c.ch, c.command.c_str());
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) {
      // libssh marks a false answer as a denied request. A refusing server closes the channel
      // right after its answer, and a busy client reads both at once: whether the channel is
      // still open says nothing about the answer.
      bool refused = ssh_get_error_code(ssh_) == SSH_REQUEST_DENIED;
      deliver(c, base::Fail(refused ? ErrExecRefused : sshError(ssh_, "ssh: exec")));
      c.phase = Phase::kGone;
      return;
    }
    c.phase = Phase::kOpen;
    if (c.attempt->abandoned.load()) {
      c.phase = Phase::kGone;
      return;
    }
    deliver(c, cp);
  }
  if (c.phase != Phase::kOpen) return;
  while (!c.out.empty()) {
    int n = ssh_channel_write(c.ch, c.out.data(),
                              static_cast<uint32_t>(std::min(c.out.size(), kChunk)));
    if (n == SSH_ERROR) {
      c.err = sshError(ssh_, "ssh: write");
      c.out.clear();
      break;
    }
    if (n <= 0) break;
    c.out.erase(0, static_cast<size_t>(n));
    cv_.notify_all();
  }
  // What a closed channel's writer handed over still goes out before the channel goes.
  if (c.closed) {
    if (c.out.empty() || c.err) c.phase = Phase::kGone;
    return;
  }
  if (c.wantEOF && c.out.empty() && !c.eofSent) {
    ssh_channel_send_eof(c.ch);
    c.eofSent = true;
  }
  std::array<char, kChunk> buf;
  while (!c.eof && !c.err && c.in.size() < kBufferCap) {
    int n = ssh_channel_read_nonblocking(c.ch, buf.data(), buf.size(), 0);
    if (n > 0) {
      touch();
      c.in.append(buf.data(), static_cast<size_t>(n));
      cv_.notify_all();
      continue;
    }
    if (n == SSH_EOF || (n == 0 && ssh_channel_is_closed(c.ch) != 0)) {
      c.eof = true;
      cv_.notify_all();
    } else if (n == SSH_ERROR) {
      c.err = ErrConnectionLost;
      cv_.notify_all();
    }
    break;
  }
  // Standard error is read and dropped, so it never holds up the channel's window.
  std::array<char, kStderrChunk> drop;
  while (ssh_channel_read_nonblocking(c.ch, drop.data(), drop.size(), 1) > 0) touch();
}

void Session::endAll(const base::Error& why) {
  for (auto& c : chans_) {
    if (c->phase == ChanState::Phase::kOpening || c->phase == ChanState::Phase::kExecing) {
      deliver(*c, base::Fail(why));
    } else if (!c->eof && !c->err) {
      c->err = why;
    }
    c->phase = ChanState::Phase::kGone;
  }
  cv_.notify_all();
}

void Session::run() {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (closing_) break;
      ssh_event_dopoll(event_, 0);
      for (auto it = chans_.begin(); it != chans_.end();) {
        ChanState& c = **it;
        if (c.ch == nullptr) c.ch = ssh_channel_new(ssh_);
        if (c.ch == nullptr) {
          deliver(c, base::Fail(sshError(ssh_, "ssh: open channel")));
          it = chans_.erase(it);
          continue;
        }
        step(*it);
        if (c.phase == ChanState::Phase::kGone) {
          ssh_channel_free(c.ch);
          c.ch = nullptr;
          it = chans_.erase(it);
        } else {
          ++it;
        }
      }
      noteReads();
      if (ssh_is_connected(ssh_) == 0) break;
    }
    bool pendingRead = (ssh_get_poll_flags(ssh_) & SSH_READ_PENDING) != 0;
    if (!wait(pendingRead ? 0 : kIdleWaitMs)) break;
  }
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    endAll(ErrConnectionLost);
    for (auto& c : chans_) {
      if (c->ch != nullptr) ssh_channel_free(c->ch);
      c->ch = nullptr;
    }
    chans_.clear();
  }
  // ssh_disconnect leaves a descriptor given to libssh open and forgets it; one libssh has
  // closed already reads as invalid.
  socket_t held = ssh_get_fd(ssh_);
  ssh_disconnect(ssh_);
  if (held != SSH_INVALID_SOCKET) closeSocket(static_cast<int>(held));
  closeStream();
  done_.Close();
}

}  // namespace halvorn::sshdial
