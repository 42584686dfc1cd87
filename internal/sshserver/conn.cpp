// One SSH connection on one thread: the thread owns the libssh session and its event loop, every
// session channel is a state machine on it, and other threads (the window menu, the delegation
// hub) reach it only through the connection's mailbox and the sockets it watches.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "base/base64.h"
#include "base/socket.h"
#include "base/stream.h"
#include "delegation/hub.h"
#include "logx/logx.h"
#include "sshserver/attempts.h"
#include "sshserver/libssh_msg.h"
#include "sshserver/logtext.h"
#include "sshserver/mailbox.h"
#include "sshserver/menu/menu.h"
#include "sshserver/net_platform.h"
#include "sshserver/server_state.h"
#include "sshserver/session_shared.h"
#include "sshserver/verbs/verbs.h"

namespace halvorn::sshserver {
namespace {

using base::Clock;

// From accept to a signed login; a connection still without one is closed then.
constexpr auto kHandshakeDeadline = std::chrono::seconds(120);
// Per direction of a bridge; the channel window holds back what does not fit.
constexpr size_t kBridgeBuffer = 64 * 1024;
constexpr int kChunksPerTurn = 8;
constexpr auto kControlDialTimeout = std::chrono::seconds(5);
// How much of a peer's text reaches a log line.
constexpr size_t kRefusedCommandBytes = 60;
constexpr size_t kUserNameBytes = 256;
constexpr size_t kDeclineBytes = 512;
constexpr long long kMaxDim = 65535;
// A connection's pairs of user and key already in the auth log: its refused keys are at most
// kMaxAuthTries, and the admitted ones it may ask about few.
constexpr size_t kMaxLoggedPairs = 16;
// The stages PendingLogins counts, in tenths: libssh's handshake status (4 the client's
// banner, 8 its key exchange offer, 10 keys exchanged), then 11 for each login request.
constexpr float kStagesPerStatus = 10;
constexpr int kLoginRequestStage = 11;

long long clampDim(long long v) { return v < 0 || v > kMaxDim ? kMaxDim : v; }

enum class Action { kNone, kBridge, kDelegation, kMenu };

// One session channel, touched only by the connection's thread.
struct Session {
  uint64_t id = 0;
  ssh_channel ch = nullptr;
  std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
  ssh_channel_callbacks_struct cb{};

  bool started = false;  // an action has taken the channel over
  Action kind = Action::kNone;
  bool finished = false;  // the channel is closed on our side
  bool remoteClosed = false;
  bool chanEOF = false;

  // The stream the channel is joined to, and the two directions between them.
  base::Conn peer;
  short mask = 0;  // what the event loop watches the peer for
  bool readable = false;
  bool peerEOF = false;
  bool peerWriteShut = false;
  bool peerGone = false;  // the peer takes no more bytes: what arrives is dropped
  std::string toPeer;
  size_t pending = 0;  // bytes libssh still holds for toPeer
  std::string fromPeer;
  std::optional<int> menuStatus;
  // An exec whose answer waits for control.sock to be reached.
  ssh_message pendingExec = nullptr;
};

class Connection {
 public:
  Connection(std::shared_ptr<Server::State> st, std::shared_ptr<ConnHandle> h, ssh_session s)
      : st_(std::move(st)), h_(std::move(h)), s_(s) {}

  void Run();

 private:
  bool handshake(Clock::time_point deadline);
  // Waits for the sockets until `deadline` (none: for good), running libssh's and our
  // callbacks; false on an error or when the deadline has passed.
  bool poll(std::optional<Clock::time_point> deadline);
  void loop(Clock::time_point deadline);
  void finish();

  void handle(ssh_message m);
  void onAuth(ssh_message m);
  void refuseLogin(ssh_message m, bool none);
  void logAuth(const std::string& user, const std::string& wire, bool nameMatch, bool inSet,
               size_t keyCount, bool ok, bool verified);
  void onOpen(ssh_message m);
  void onRequest(ssh_message m);
  void onWindowChange(Session& s, ssh_message m);
  void exec(Session& s, ssh_message m, const std::string& cmd);

  bool takeOver(Session& s, ssh_message m);
  void refuse(Session& s, ssh_message m, std::string_view cmd);
  void decline(Session& s, ssh_message m, const std::string& text);
  void startControlBridge(Session& s, ssh_message m, std::string preamble);
  void bridgeDialled(Session& s, base::Conn control);
  void startMachineLink(Session& s, ssh_message m, std::string_view path, const std::string& id,
                        const std::optional<std::string>& name,
                        const std::optional<std::string>& owner);
  void startDelegationMCP(Session& s, ssh_message m);
  void startMenu(Session& s, ssh_message m);

  void joinPeer(Session& s, base::Conn peer, Action kind);
  void runCommands();
  void pump(Session& s);
  void watch(Session& s, short want);
  void exit(Session& s, int status);
  void closeChannel(Session& s);
  void reap();
  void release(Session& s);

  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* ud);
  static void onEOF(ssh_session, ssh_channel, void* ud);
  static void onClose(ssh_session, ssh_channel, void* ud);
  static int onPeer(socket_t fd, int revents, void* ud);
  static int onWake(socket_t fd, int revents, void* ud);
  static void onStatus(void* ud, float status);

  std::shared_ptr<Server::State> st_;
  std::shared_ptr<ConnHandle> h_;
  ssh_session s_;
  ssh_callbacks_struct cb_{};
  ssh_event ev_ = nullptr;
  std::shared_ptr<Mailbox> mb_;
  base::Conn wakeRead_;

  bool authed_ = false;
  AuthAttempts attempts_;
  bool tooManyAttempts_ = false;  // the connection ends, with OpenSSH's words for why
  std::string machine_;           // the machine id of a machine-only key
  std::set<std::string> logged_;  // user and key pairs already in the auth log
  std::map<uint64_t, std::unique_ptr<Session>> sessions_;
  uint64_t nextID_ = 1;
  ssh_message kept_ = nullptr;  // the message being handled is answered later
};

void Connection::Run() {
  auto deadline = Clock::now() + kHandshakeDeadline;
  if (handshake(deadline)) loop(deadline);
  finish();
}

// Nothing waits inside libssh: what does not go out at once goes when the socket takes it, and
// this thread waits only in poll, for the peer. While it is not waiting, the server owes the
// peer its next move, and a crowd of connections not logged in loses others first.
bool Connection::handshake(Clock::time_point deadline) {
  ssh_set_auth_methods(s_, SSH_AUTH_METHOD_PUBLICKEY);
  ssh_callbacks_init(&cb_);
  cb_.userdata = this;
  cb_.connect_status_function = onStatus;
  ssh_set_callbacks(s_, &cb_);
  ssh_set_blocking(s_, 0);
  // The first turn sends the banner and gives the session the poll context the event takes.
  int rc = ssh_handle_key_exchange(s_);
  ev_ = ssh_event_new();
  if (ev_ == nullptr || ssh_event_add_session(ev_, s_) != SSH_OK) return false;
  while (rc == SSH_AGAIN) {
    if (!poll(deadline)) return false;
    rc = ssh_handle_key_exchange(s_);
  }
  if (rc != SSH_OK) return false;
  // Made only now, so a connection that never gets this far costs its socket alone.
  auto pair = base::ConnPair();
  if (!pair) return false;
  wakeRead_ = std::move(pair->first);
  mb_ = std::make_shared<Mailbox>(std::move(pair->second));
  return ssh_event_add_fd(ev_, static_cast<socket_t>(wakeRead_.Native()), kPollIn, onWake, this) ==
         SSH_OK;
}

bool Connection::poll(std::optional<Clock::time_point> deadline) {
  int timeoutMs = -1;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return false;
    timeoutMs = static_cast<int>(left);
  }
  h_->waiting = true;
  int rc = ssh_event_dopoll(ev_, timeoutMs);
  h_->waiting = false;
  return rc != SSH_ERROR;
}

void Connection::loop(Clock::time_point deadline) {
  while (ssh_is_connected(s_) && !tooManyAttempts_) {
    bool polled = poll(authed_ ? std::nullopt : std::optional(deadline));
    while (!tooManyAttempts_) {
      ssh_message m = ssh_message_get(s_);
      if (m == nullptr) break;
      kept_ = nullptr;
      handle(m);
      if (kept_ != m) ssh_message_free(m);
    }
    runCommands();
    for (auto& [id, s] : sessions_) pump(*s);
    reap();
    if (!polled) break;
  }
}

void Connection::finish() {
  if (mb_) {
    for (auto& c : mb_->Kill()) c.conn.Close();
  }
  for (auto& [id, s] : sessions_) {
    s->shared->closed = true;
    watch(*s, 0);
    s->peer.Shutdown();
    std::shared_ptr<panes::Attachment> att;
    {
      std::lock_guard lock(s->shared->mu);
      att = s->shared->att;
    }
    if (att) (void)att->Close();
  }
  if (mb_) mb_->WaitHelpers();
  for (auto& [id, s] : sessions_) release(*s);
  sessions_.clear();
  if (ev_ != nullptr) {
    ssh_event_remove_fd(ev_, static_cast<socket_t>(wakeRead_.Native()));
    ssh_event_remove_session(ev_, s_);
    ssh_event_free(ev_);
  }
  // Close must not shut down a descriptor number that the socket's close frees for reuse.
  h_->Release();
  ssh_disconnect(s_);
  ssh_free(s_);
  st_->Forget(h_->id);
}

void Connection::handle(ssh_message m) {
  switch (ssh_message_type(m)) {
    case SSH_REQUEST_SERVICE:
      ssh_message_service_reply_success(m);
      return;
    case SSH_REQUEST_AUTH:
      onAuth(m);
      return;
    case SSH_REQUEST_CHANNEL_OPEN:
      onOpen(m);
      return;
    case SSH_REQUEST_CHANNEL:
      onRequest(m);
      return;
    default:
      // Connection-level requests are all declined.
      ssh_message_reply_default(m);
  }
}

void Connection::onAuth(ssh_message m) {
  if (authed_) {
    ssh_message_reply_default(m);
    return;
  }
  st_->Stepped(h_->id, kLoginRequestStage);
  int method = ssh_message_subtype(m);
  if (method != SSH_AUTH_METHOD_PUBLICKEY) {
    refuseLogin(m, method == SSH_AUTH_METHOD_NONE);
    return;
  }
  const char* userText = ssh_message_auth_user(m);
  std::string user = userText ? userText : "";
  char* b64 = nullptr;
  ssh_key offered = authPubkey(m);
  if (offered == nullptr || ssh_pki_export_pubkey_base64(offered, &b64) != SSH_OK) {
    refuseLogin(m, false);
    return;
  }
  auto decoded = base::Base64Decode(b64);
  ssh_string_free_char(b64);
  std::string wire = decoded ? std::move(*decoded) : std::string();

  auto keys = st_->Keys();
  bool nameMatch = user == st_->cfg.User;
  bool inSet = keys->authorized.count(wire) > 0;
  bool ok = nameMatch && inSet;
  int state = authPubkeyState(m);
  bool verified = ok && state == SSH_PUBLICKEY_STATE_VALID;
  logAuth(user, wire, nameMatch, inSet, keys->authorized.size(), ok, verified);
  if (ok && state == SSH_PUBLICKEY_STATE_NONE) {
    attempts_.Judge(false, false);
    ssh_message_auth_reply_pk_ok_simple(m);
  } else if (!verified) {
    refuseLogin(m, false);
  } else {
    // Only a verified signature admits the key.
    auto it = keys->machineOnly.find(wire);
    if (it != keys->machineOnly.end()) machine_ = it->second;
    authed_ = true;
    st_->LoggedIn(h_->id);
    ssh_message_auth_reply_success(m, 0);
  }
}

// As OpenSSH does it: the refusal past the last try is the disconnect itself.
void Connection::refuseLogin(ssh_message m, bool none) {
  if (!attempts_.Judge(true, none)) {
    ssh_message_reply_default(m);
    return;
  }
  tooManyAttempts_ = true;
  ssh_session_set_disconnect_message(s_, "Too many authentication failures");
  if (auto held = st_->authNotes.Allow(Clock::now())) {
    logx::Printf("srv-auth: {} refused logins on one connection; closing it{}", kMaxAuthTries,
                 sinceLastNote(*held));
  }
}

// One line per user and key, not two, although a client asks about a key before it signs with
// it. Lines that a peer without the key's private half can cause are throttled; a verified
// login always gets its line.
void Connection::logAuth(const std::string& user, const std::string& wire, bool nameMatch,
                         bool inSet, size_t keyCount, bool ok, bool verified) {
  std::string pair = user + '\0' + wire;
  if (logged_.contains(pair)) return;
  if (!verified) {
    auto held = st_->authNotes.Allow(Clock::now());
    if (!held) return;
    if (*held > 0) logx::Printf("srv-auth: {} login attempts not logged", *held);
  }
  logx::Printf("srv-auth: publickey user={} nameMatch={} inSet={} keys={} \u2192 {}",
               logText(user, kUserNameBytes), nameMatch, inSet, keyCount,
               ok ? "SUCCESS" : "FAILURE");
  if (logged_.size() < kMaxLoggedPairs) logged_.insert(std::move(pair));
}

void Connection::onOpen(ssh_message m) {
  if (!authed_ || ssh_message_subtype(m) != SSH_CHANNEL_SESSION) {
    ssh_message_reply_default(m);
    return;
  }
  ssh_channel ch = ssh_message_channel_request_open_reply_accept(m);
  if (ch == nullptr) return;
  auto s = std::make_unique<Session>();
  s->id = nextID_++;
  s->ch = ch;
  ssh_callbacks_init(&s->cb);
  s->cb.userdata = s.get();
  s->cb.channel_data_function = onData;
  s->cb.channel_eof_function = onEOF;
  s->cb.channel_close_function = onClose;
  ssh_set_channel_callbacks(ch, &s->cb);
  sessions_[s->id] = std::move(s);
}

void Connection::onRequest(ssh_message m) {
  ssh_channel ch = ssh_message_channel_request_channel(m);
  Session* s = nullptr;
  for (auto& [id, candidate] : sessions_) {
    if (candidate->ch == ch) s = candidate.get();
  }
  // While a bridge runs its channel takes no requests; an answer keeps the peer from waiting.
  bool busy = s && (s->kind == Action::kBridge || s->kind == Action::kDelegation);
  if (s == nullptr || s->finished || busy) {
    ssh_message_reply_default(m);
    return;
  }
  switch (ssh_message_subtype(m)) {
    case SSH_CHANNEL_REQUEST_EXEC: {
      const char* cmd = ssh_message_channel_request_command(m);
      if (cmd == nullptr) {
        ssh_message_reply_default(m);
      } else {
        exec(*s, m, cmd);
      }
      return;
    }
    case SSH_CHANNEL_REQUEST_SHELL:
      if (!machine_.empty()) {
        refuse(*s, m, "a shell");
      } else {
        startMenu(*s, m);
      }
      return;
    case SSH_CHANNEL_REQUEST_PTY: {
      auto [cols, rows] = requestSize(m);
      std::lock_guard lock(s->shared->mu);
      s->shared->term = ptyTerm(m);
      s->shared->cols = clampDim(cols);
      s->shared->rows = clampDim(rows);
      ssh_message_channel_request_reply_success(m);
      return;
    }
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
      onWindowChange(*s, m);
      return;
    default:
      ssh_message_reply_default(m);
  }
}

void Connection::onWindowChange(Session& s, ssh_message m) {
  auto [cols, rows] = requestSize(m);
  std::shared_ptr<panes::Attachment> att;
  {
    std::lock_guard lock(s.shared->mu);
    s.shared->cols = clampDim(cols);
    s.shared->rows = clampDim(rows);
    att = s.shared->att;
  }
  if (att) (void)att->Resize(clampDim(cols), clampDim(rows));
  ssh_message_channel_request_reply_success(m);
}

void Connection::exec(Session& s, ssh_message m, const std::string& cmd) {
  std::optional<std::string> owner;
  if (!machine_.empty()) owner = "device:" + machine_;
  if (auto link = ParseMachineLink(cmd)) {
    startMachineLink(s, m, "/machines/link", link->id, link->name, owner);
  } else if (auto id = ParseMachineDetach(cmd)) {
    startMachineLink(s, m, "/machines/detach", *id, std::nullopt, owner);
  } else if (owner) {
    refuse(s, m, cmd);
  } else if (cmd == kControlVerb) {
    startControlBridge(s, m, "");
  } else if (auto fwd = ParseForward(cmd)) {
    decline(s, m,
            fmt::format("[remote] refused forward to {}:{} \u2014 not a guest on the vmnet subnet.",
                        fwd->host, fwd->port));
  } else if (auto udp = ParseForwardUDP(cmd)) {
    decline(
        s, m,
        fmt::format("[remote] refused forward-udp to {} \u2014 not a guest on the vmnet subnet.",
                    *udp));
  } else if (auto mcp = ParseBrowserMCP(cmd)) {
    decline(s, m, fmt::format("[remote] refused browser-mcp {} \u2014 no resolver.", *mcp));
  } else if (cmd == kDelegationVerb) {
    startDelegationMCP(s, m);
  } else {
    startMenu(s, m);
  }
}

// A session runs one action; a second exec or shell is answered false.
bool Connection::takeOver(Session& s, ssh_message m) {
  if (s.started) {
    ssh_message_reply_default(m);
    return false;
  }
  s.started = true;
  return true;
}

void Connection::refuse(Session& s, ssh_message m, std::string_view cmd) {
  logx::Printf("srv: refused {} \u2014 an agent host's key may only attach its machine",
               logText(cmd, kRefusedCommandBytes));
  ssh_message_reply_default(m);
  closeChannel(s);
}

void Connection::decline(Session& s, ssh_message m, const std::string& text) {
  if (!takeOver(s, m)) return;
  logx::Printf("{}", logText(text, kDeclineBytes));
  ssh_message_reply_default(m);
  closeChannel(s);
}

// Reaching control.sock normally takes no time; only a busy socket is waited for, away from
// this thread, so the connection's other channels go on meanwhile.
void Connection::startControlBridge(Session& s, ssh_message m, std::string preamble) {
  if (!takeOver(s, m)) return;
  s.kind = Action::kBridge;
  if (auto c = base::DialUnix(st_->cfg.ControlSocket, Clock::now())) {
    if (preamble.empty() || c->Write(preamble, Clock::now() + kControlDialTimeout)) {
      ssh_message_channel_request_reply_success(m);
      bridgeDialled(s, std::move(*c));
      return;
    }
  }
  bool dialling =
      mb_->Go([mb = mb_, id = s.id, path = st_->cfg.ControlSocket, preamble = std::move(preamble)] {
        auto deadline = Clock::now() + kControlDialTimeout;
        Command done{Command::kDialled, id, base::Conn(), 0};
        if (auto c = base::DialUnix(path, deadline); !c) {
          logx::Printf("srv: control socket: {}", c.error());
        } else if (preamble.empty() || c->Write(preamble, deadline)) {
          done.conn = std::move(*c);
        }
        mb->Post(std::move(done));
      });
  if (!dialling) {
    ssh_message_reply_default(m);
    closeChannel(s);
    return;
  }
  s.pendingExec = m;
  kept_ = m;
}

void Connection::bridgeDialled(Session& s, base::Conn control) {
  if (!control.Valid()) {
    closeChannel(s);
    return;
  }
  joinPeer(s, std::move(control), Action::kBridge);
}

void Connection::startMachineLink(Session& s, ssh_message m, std::string_view path,
                                  const std::string& id, const std::optional<std::string>& name,
                                  const std::optional<std::string>& owner) {
  std::string body = "{\"id\":" + jsonString(id);
  if (name) body += ",\"name\":" + jsonString(*name);
  if (owner) body += ",\"owner\":" + jsonString(*owner);
  body += "}";
  std::string preamble = fmt::format(
      "POST {} HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", path,
      body.size(), body);
  startControlBridge(s, m, std::move(preamble));
}

void Connection::startDelegationMCP(Session& s, ssh_message m) {
  if (!takeOver(s, m)) return;
  delegation::Hub* hub = st_->cfg.Hub;
  if (hub == nullptr) {
    ssh_message_reply_default(m);
    closeChannel(s);
    return;
  }
  ssh_message_channel_request_reply_success(m);
  s.kind = Action::kDelegation;
  delegation::Take take = [mb = mb_, shared = s.shared,
                           id = s.id](std::shared_ptr<base::Stream> stream) {
    if (!stream || shared->closed) return false;
    auto pair = base::ConnPair();
    if (!pair) return false;
    auto helperEnd = std::make_shared<base::Conn>(std::move(pair->second));
    Command c{Command::kAdopt, id, std::move(pair->first), 0};
    bool taken = mb->PostAndGo(std::move(c), [helperEnd, stream] {
      auto joined = base::StreamOf(std::move(*helperEnd));
      base::Splice(*joined, *stream);
      (void)stream->Close();
      (void)joined->Close();
    });
    if (taken) logx::Printf("delegation-mcp: stream -> channel");
    return taken;
  };
  // Once the channel has closed, the hub's next park drops the offer, and with it the
  // connection's mailbox; the test runs under the hub's lock, so it only reads the flag.
  hub->Park(std::move(take), [shared = s.shared] { return !shared->closed; });
}

void Connection::startMenu(Session& s, ssh_message m) {
  if (!takeOver(s, m)) return;
  auto pair = base::ConnPair();
  if (!pair) {
    ssh_message_reply_default(m);
    closeChannel(s);
    return;
  }
  ssh_message_channel_request_reply_success(m);
  auto menuEnd = std::make_shared<base::Conn>(std::move(pair->second));
  joinPeer(s, std::move(pair->first), Action::kMenu);
  bool running = mb_->Go([mb = mb_, shared = s.shared, id = s.id, menuEnd, panes = st_->cfg.Panes,
                          host = st_->hostName] {
    auto ms = std::make_shared<SocketMenuSession>(std::move(*menuEnd), shared);
    int status = runMenu(ms, panes, host);
    ms->End();
    mb->Post({Command::kMenuDone, id, base::Conn(), status});
  });
  if (!running) exit(s, 1);
}

void Connection::joinPeer(Session& s, base::Conn peer, Action kind) {
  s.peer = std::move(peer);
  s.kind = kind;
  if (s.shared->closed) {
    s.peer.Close();
    closeChannel(s);
  }
}

void Connection::runCommands() {
  for (auto& c : mb_->Take()) {
    auto it = sessions_.find(c.session);
    Session* s = it == sessions_.end() ? nullptr : it->second.get();
    if (c.kind == Command::kAdopt) {
      if (s == nullptr || s->finished || s->peer.Valid()) {
        c.conn.Close();
      } else {
        joinPeer(*s, std::move(c.conn), Action::kDelegation);
      }
    } else if (c.kind == Command::kDialled) {
      if (s == nullptr || s->finished || s->pendingExec == nullptr) continue;
      ssh_message m = std::exchange(s->pendingExec, nullptr);
      if (c.conn.Valid()) {
        ssh_message_channel_request_reply_success(m);
      } else {
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
      bridgeDialled(*s, std::move(c.conn));
    } else if (s != nullptr && !s->finished) {
      s->menuStatus = c.status;
    }
  }
}

// Moves what each side can take, ends the session when its stream has ended, and tells the
// event loop what to wait for next.
void Connection::pump(Session& s) {
  if (s.finished || !s.peer.Valid()) return;
  char buf[kBridgeBuffer];
  // Stream to channel, never more than the channel's window; while the stream has more, a
  // few chunks a turn, so a busy bridge costs fewer turns of the loop.
  bool tryRead = s.readable;
  s.readable = false;
  for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
    if (s.fromPeer.empty()) {
      size_t room = std::min<size_t>(kBridgeBuffer, ssh_channel_window_size(s.ch));
      if (!tryRead || s.peerEOF || room == 0) break;
      auto n = s.peer.Read(std::span<char>(buf, room), Clock::now());
      if (!n || *n == 0) {
        if (n || !n.error().Is(base::ErrTimeout)) s.peerEOF = true;
        break;
      }
      s.fromPeer.assign(buf, *n);
    }
    uint32_t room =
        std::min<uint32_t>(ssh_channel_window_size(s.ch), static_cast<uint32_t>(s.fromPeer.size()));
    if (room == 0) break;
    int n = ssh_channel_write(s.ch, s.fromPeer.data(), room);
    if (n < 0) {
      closeChannel(s);
      return;
    }
    s.fromPeer.erase(0, static_cast<size_t>(n));
    if (!s.fromPeer.empty()) break;
  }
  // Channel to stream: what the buffer holds, then what libssh kept back.
  while (!s.peerGone) {
    if (!s.toPeer.empty()) {
      auto n = s.peer.TryWrite(s.toPeer);
      if (!n) {
        s.peerGone = true;
        s.toPeer.clear();
        break;
      }
      s.toPeer.erase(0, *n);
      if (!s.toPeer.empty()) break;
    }
    if (s.pending == 0) break;
    int n = ssh_channel_read_nonblocking(
        s.ch, buf, static_cast<uint32_t>(std::min(s.pending, kBridgeBuffer)), 0);
    if (n <= 0) {
      s.pending = 0;
      break;
    }
    s.pending -= std::min(s.pending, static_cast<size_t>(n));
    s.toPeer.assign(buf, static_cast<size_t>(n));
  }
  if (s.peerGone && s.pending > 0) {
    while (s.pending > 0 && ssh_channel_read_nonblocking(s.ch, buf, sizeof buf, 0) > 0) {
      s.pending -= std::min(s.pending, sizeof buf);
    }
    s.pending = 0;
  }
  if (s.chanEOF && s.toPeer.empty() && s.pending == 0 && !s.peerWriteShut) {
    s.peer.ShutdownWrite();
    s.peerWriteShut = true;
  }
  if (s.peerEOF && s.fromPeer.empty()) {
    if (s.kind != Action::kMenu) {
      exit(s, 0);
      return;
    }
    if (s.menuStatus) {
      exit(s, *s.menuStatus);
      return;
    }
  }
  short want = 0;
  if (!s.peerEOF && s.fromPeer.empty() && ssh_channel_window_size(s.ch) > 0) want |= kPollIn;
  if (!s.toPeer.empty()) want |= kPollOut;
  watch(s, want);
}

void Connection::watch(Session& s, short want) {
  if (want == s.mask || !s.peer.Valid()) return;
  auto fd = static_cast<socket_t>(s.peer.Native());
  if (s.mask != 0) ssh_event_remove_fd(ev_, fd);
  if (want != 0) ssh_event_add_fd(ev_, fd, want, onPeer, &s);
  s.mask = want;
}

void Connection::exit(Session& s, int status) {
  ssh_channel_request_send_exit_status(s.ch, status);
  closeChannel(s);
}

void Connection::closeChannel(Session& s) {
  if (s.finished) return;
  s.finished = true;
  s.shared->closed = true;
  watch(s, 0);
  s.peer.Close();
  ssh_channel_close(s.ch);
}

// Frees the sessions whose channel is closed; a channel the peer closed first ends its stream.
void Connection::reap() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    Session& s = *it->second;
    if (s.remoteClosed && !s.finished) {
      std::shared_ptr<panes::Attachment> att;
      {
        std::lock_guard lock(s.shared->mu);
        att = s.shared->att;
      }
      closeChannel(s);
      if (att) (void)att->Close();
    }
    if (!s.finished) {
      ++it;
      continue;
    }
    release(s);
    it = sessions_.erase(it);
  }
}

void Connection::release(Session& s) {
  if (s.pendingExec != nullptr) ssh_message_free(std::exchange(s.pendingExec, nullptr));
  ssh_remove_channel_callbacks(s.ch, &s.cb);
  ssh_channel_free(s.ch);
}

int Connection::onData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                       void* ud) {
  auto& s = *static_cast<Session*>(ud);
  if (is_stderr || s.finished || s.peerGone) return static_cast<int>(len);
  // Before the stream is joined (an exec still being answered, a relay not yet handed over)
  // the bytes wait in libssh, holding the window back.
  size_t take = 0;
  if (s.peer.Valid()) {
    take = std::min<size_t>(len, kBridgeBuffer - std::min(kBridgeBuffer, s.toPeer.size()));
    s.toPeer.append(static_cast<const char*>(data), take);
  }
  s.pending = len - take;
  return static_cast<int>(take);
}

void Connection::onEOF(ssh_session, ssh_channel, void* ud) {
  static_cast<Session*>(ud)->chanEOF = true;
}

void Connection::onClose(ssh_session, ssh_channel, void* ud) {
  static_cast<Session*>(ud)->remoteClosed = true;
}

int Connection::onPeer(socket_t, int revents, void* ud) {
  if (revents & ~kPollOut) static_cast<Session*>(ud)->readable = true;
  return 0;
}

void Connection::onStatus(void* ud, float status) {
  auto& c = *static_cast<Connection*>(ud);
  c.st_->Stepped(c.h_->id, static_cast<int>(status * kStagesPerStatus + 0.5f));
}

int Connection::onWake(socket_t, int, void* ud) {
  auto& c = *static_cast<Connection*>(ud);
  char buf[256];
  while (true) {
    auto n = c.wakeRead_.Read(buf, Clock::now());
    if (!n || *n == 0) break;
  }
  return 0;
}

}  // namespace

void serveConn(const std::shared_ptr<Server::State>& st, const std::shared_ptr<ConnHandle>& h,
               ssh_session session) {
  Connection(st, h, session).Run();
}

}  // namespace halvorn::sshserver
