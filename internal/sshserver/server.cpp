#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "logx/logx.h"
#include "p2p/sockopt/sockopt.h"
#include "sshserver/net_platform.h"
#include "sshserver/server_state.h"

namespace halvorn::sshserver {
namespace {

constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// The keep-alive of every accepted connection; TuneSocket turns Nagle off beside it.
constexpr p2p::sockopt::KeepAlive kConnKeepAlive{true, std::chrono::seconds(60),
                                                 std::chrono::seconds(30), 4};
// AES-GCM runs on the processor's AES instructions, several times libssh's ChaCha20-Poly1305;
// clients pick the first cipher of their own list that the server has, so ChaCha20 is left
// out for them to settle on AES. CTR stays for clients without GCM.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes128-ctr,aes256-ctr";

// Every running server, for the key reload after a change of authorized_keys.
std::mutex runningMu;
std::vector<std::weak_ptr<Server::State>> runningServers;

void addRunning(const std::shared_ptr<Server::State>& st) {
  std::lock_guard lock(runningMu);
  runningServers.push_back(st);
}

void removeRunning(const Server::State* st) {
  std::lock_guard lock(runningMu);
  std::erase_if(runningServers, [&](const std::weak_ptr<Server::State>& w) {
    auto s = w.lock();
    return !s || s.get() == st;
  });
}

void acceptLoop(const std::shared_ptr<Server::State>& st) {
  base::Clock::time_point lastCrowdOut;
  while (true) {
    bool full = false;
    {
      // Meanwhile a burst waits in the listener's queue.
      std::unique_lock lock(st->mu);
      st->fewerClosing.wait(lock, [&] { return st->closing < kMaxClosing || st->closed; });
      if (st->closed) return;
      full = st->pending.Size() >= kMaxPendingLogins;
    }
    if (full) std::this_thread::sleep_until(lastCrowdOut + kCrowdOutEvery);
    auto fd = acceptConn(st->ln);
    if (!fd) {
      {
        std::lock_guard lock(st->mu);
        if (st->closed) return;
      }
      if (fd.error().Code() == kAcceptClosed) return;
      if (fd.error().Code() == kAcceptAgain) continue;
      logx::Printf("[remote] accept: {}", fd.error());
      std::this_thread::sleep_for(kAcceptRetry);
      continue;
    }
    p2p::sockopt::TuneSocket(*fd, kConnKeepAlive);
    auto h = std::make_shared<ConnHandle>(st->nextConn++, *fd);
    std::shared_ptr<ConnHandle> crowded;
    {
      std::lock_guard lock(st->mu);
      if (st->closed) {
        closeSocket(*fd);
        return;
      }
      st->conns.emplace(h->id, h);
      auto owed = [&](uint64_t id) {
        auto it = st->conns.find(id);
        return it != st->conns.end() && it->second->Owed();
      };
      if (auto out = st->pending.Add(h->id, base::Clock::now(), owed)) {
        if (auto it = st->conns.find(*out); it != st->conns.end()) {
          crowded = it->second;
          crowded->crowdedOut = true;
          ++st->closing;
        }
      }
    }
    if (crowded) {
      lastCrowdOut = base::Clock::now();
      // Its thread sees the socket end and frees it.
      crowded->Shutdown();
      if (auto held = st->crowdNotes.Allow(base::Clock::now())) {
        logx::Printf(
            "srv: more than {} connections have not logged in; closing the one stalled longest{}",
            kMaxPendingLogins, sinceLastNote(*held));
      }
    }
    ssh_session session = ssh_new();
    if (session == nullptr || ssh_bind_accept_fd(st->bind, session, *fd) != SSH_OK) {
      if (session != nullptr) ssh_free(session);
      closeSocket(*fd);
      st->Forget(h->id);
      continue;
    }
    auto started = st->connTasks.TryGo([st, h, session] { serveConn(st, h, session); });
    if (!started) {
      ssh_free(session);  // closes the socket
      st->Forget(h->id);
      if (auto held = st->threadNotes.Allow(base::Clock::now())) {
        logx::Printf("srv: dropped a connection: {}{}", started.error(), sinceLastNote(*held));
      }
    }
  }
}

void initLibssh() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace

void ConnHandle::Shutdown() {
  std::lock_guard lock(mu);
  if (!released) shutdownSocket(fd);
}

void ConnHandle::Release() {
  std::lock_guard lock(mu);
  released = true;
}

bool ConnHandle::Owed() {
  if (!waiting) return true;
  std::lock_guard lock(mu);
  return !released && unreadBytes(fd);
}

Server::State::~State() {
  if (bind != nullptr) ssh_bind_free(bind);
}

std::shared_ptr<const KeySet> Server::State::Keys() const {
  std::lock_guard lock(mu);
  return keys;
}

void Server::State::Stepped(uint64_t conn, int stage) {
  std::lock_guard lock(mu);
  pending.Step(conn, stage, base::Clock::now());
}

void Server::State::LoggedIn(uint64_t conn) {
  std::lock_guard lock(mu);
  pending.Remove(conn);
}

void Server::State::Forget(uint64_t conn) {
  std::lock_guard lock(mu);
  pending.Remove(conn);
  auto it = conns.find(conn);
  if (it == conns.end()) return;
  if (it->second->crowdedOut) {
    --closing;
    fewerClosing.notify_all();
  }
  conns.erase(it);
}

std::string sinceLastNote(uint64_t held) {
  return held == 0 ? "" : fmt::format(" ({} more since the last note)", held);
}

void reloadRunning() {
  std::vector<std::shared_ptr<Server::State>> servers;
  {
    std::lock_guard lock(runningMu);
    for (auto& w : runningServers) {
      if (auto s = w.lock()) servers.push_back(std::move(s));
    }
  }
  if (servers.empty()) return;
  auto keys = std::make_shared<const KeySet>(loadKeySet());
  for (auto& s : servers) {
    std::lock_guard lock(s->mu);
    if (s->keys->generation <= keys->generation) s->keys = keys;
  }
}

base::Result<std::unique_ptr<Server>> Start(Config cfg) {
  if (cfg.User.empty()) return base::Fail(base::Error("sshserver: no user name"));
  initLibssh();
  auto key = loadOrCreateHostKey();
  if (!key)
    return base::Fail(key.error().WrapAs("Couldn't generate host key: " + key.error().Message()));
  auto signer = key->ToLibssh();
  if (!signer) {
    return base::Fail(
        signer.error().WrapAs("Couldn't generate host key: " + signer.error().Message()));
  }
  auto st = std::make_shared<Server::State>();
  st->bind = ssh_bind_new();
  if (st->bind == nullptr)
    return base::Fail(base::Error("Couldn't start the SSH server: no memory"));
  // Only this configuration counts: no system or user files are read.
  bool no = false;
  ssh_bind_options_set(st->bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
  ssh_bind_options_set(st->bind, SSH_BIND_OPTIONS_CIPHERS_C_S, kCiphers);
  ssh_bind_options_set(st->bind, SSH_BIND_OPTIONS_CIPHERS_S_C, kCiphers);
  if (ssh_bind_options_set(st->bind, SSH_BIND_OPTIONS_IMPORT_KEY, signer->get()) != SSH_OK) {
    return base::Fail(base::Errorf("Couldn't generate host key: {}", ssh_get_error(st->bind)));
  }
  (void)signer->release();  // the bind owns it now

  auto ln = listenLoopback(cfg.Port);
  if (!ln) {
    return base::Fail(ln.error().WrapAs(fmt::format(
        "Couldn't start the SSH server: couldn't bind 127.0.0.1:{}: {}", cfg.Port, ln.error())));
  }
  st->ln = *ln;
  st->port = localPort(*ln);
  st->hostName = localHostName();
  st->keys = std::make_shared<const KeySet>(loadKeySet());
  st->cfg = std::move(cfg);
  addRunning(st);
  st->acceptor = std::thread([st] { acceptLoop(st); });
  auto server = std::make_unique<Server>(st);
  logx::Printf("[remote] embedded SSH server listening on {}.", server->Addr());
  return server;
}

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { Close(); }

void Server::Close() {
  std::map<uint64_t, std::shared_ptr<ConnHandle>> conns;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    conns.swap(state_->conns);
  }
  state_->fewerClosing.notify_all();
  removeRunning(state_.get());
  wakeListener(state_->ln);
  if (state_->acceptor.joinable()) state_->acceptor.join();
  releaseListener(state_->ln);
  for (auto& [id, h] : conns) h->Shutdown();
  state_->connTasks.Wait();
}

std::string Server::Addr() const { return "127.0.0.1:" + std::to_string(state_->port); }

base::Status Server::AddAuthorizedKey(const std::string& line) {
  return sshserver::AddAuthorizedKey(line);
}

base::Status Server::RemoveAuthorizedKey(const std::string& ref) {
  return sshserver::RemoveAuthorizedKey(ref);
}

}  // namespace halvorn::sshserver
