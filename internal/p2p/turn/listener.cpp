#include "p2p/turn/listener.h"

#include <algorithm>
#include <system_error>

#include "base/strings.h"
#include "logx/logx.h"
#include "p2p/sockopt/sockopt.h"
#include "p2p/stun/stun.h"
#include "p2p/turn/leg.h"

namespace halvorn::p2p::turn {
namespace {

const char* transportWord(bool tls) { return tls ? "TLS" : "TCP"; }

Clock::duration refreshAfter(uint32_t lifetime, Clock::duration floor) {
  return std::max<Clock::duration>(std::chrono::seconds(lifetime / 2), floor);
}

// A relayed data leg of a peer that speaks no framing, as the splice sees it. The relay server
// turns a FIN on the leg into a reset of the whole relayed connection, which throws away
// whatever the peer is still sending and may cut what is in flight towards it. So the local
// side's end of stream is not passed on as a half-close: the leg stays open for the peer to
// finish, and is closed once the peer ends its side or kLegLinger has passed. Once the local
// side has ended, the relay's reset is how such a peer's end arrives, so it reads as the end.
class LingeringLeg final : public net::Conn, public net::CloseWriter {
 public:
  explicit LingeringLeg(std::shared_ptr<net::Conn> inner) : inner_(std::move(inner)) {}
  ~LingeringLeg() override { Close(); }
  base::Result<size_t> Read(std::span<char> buf) override {
    auto n = inner_->Read(buf);
    if (n) return n;
    std::lock_guard lk(mu_);
    if (linger_.joinable()) return size_t{0};
    return n;
  }
  net::WriteResult Write(std::string_view data) override { return inner_->Write(data); }
  base::Status CloseWrite() override {
    std::lock_guard lk(mu_);
    if (!linger_.joinable()) {
      try {
        linger_ = std::jthread([inner = inner_, closed = closed_] {
          if (!closed.WaitFor(kLegLinger)) inner->Close();
        });
      } catch (const std::system_error&) {
        inner_->Close();  // no thread to linger on: the peer loses what is in flight
      }
    }
    return {};
  }
  void Close() override {
    closed_.Close();
    inner_->Close();
  }
  void SetReadDeadline(net::Deadline d) override { inner_->SetReadDeadline(d); }
  void SetWriteDeadline(net::Deadline d) override { inner_->SetWriteDeadline(d); }
  void SetContext(const base::Context& ctx) override { inner_->SetContext(ctx); }
  Conn* Inner() override { return inner_.get(); }
  net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }

 private:
  std::shared_ptr<net::Conn> inner_;
  base::Signal closed_;
  std::mutex mu_;  // guards linger_
  std::jthread linger_;
};

}  // namespace

DialLocalFunc dialLocalSSH = [](int port) -> base::Result<std::shared_ptr<net::Conn>> {
  auto ctx = base::Context::Background().WithTimeout(kLocalSSHTimeout);
  auto c = net::DialTCP(ctx, "127.0.0.1", port);
  if (!c) return base::Fail(c.error());
  sockopt::TuneInteractive(**c, true);
  return std::shared_ptr<net::Conn>(*c);
};

Listener::Listener(std::shared_ptr<Client> client, int sshPort, uint32_t lifetime,
                   RelayPermits permits, ListenerTiming timing, bool framedLegs)
    : client_(std::move(client)),
      sshPort_(sshPort),
      lifetime_(lifetime),
      timing_(timing),
      framedLegs_(framedLegs),
      permits_(std::move(permits)),
      idleSince_(Clock::now()) {}

Listener::~Listener() { client_->Close(); }

std::string Listener::String() const {
  return fmt::format("relay({}:{})", client_->Host, client_->Port);
}

bool Listener::isStopped() {
  std::lock_guard lk(mu_);
  return stopped_;
}

void Listener::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  client_->Close();
  loop_.Wait();
}

void Listener::End() {
  Stop();
  {
    std::lock_guard lk(mu_);
    ended_ = true;
    for (const auto& c : legConns_) c->Close();
  }
  legs_.Wait();
}

void Listener::SetOnStopped(std::function<void()> f) {
  std::unique_lock lk(mu_);
  if (loopEnded_) {
    lk.unlock();
    if (f) f();
    return;
  }
  onStopped_ = std::move(f);
}

std::vector<std::string> Listener::InstalledPermits() {
  std::lock_guard lk(mu_);
  return permits_.Installed;
}

int Listener::ActiveLegs() {
  std::lock_guard lk(mu_);
  return activeLegs_;
}

void Listener::Permit(const std::string& ip) {
  std::lock_guard lk(mu_);
  if (!permits_.Add(ip)) {
    logx::Printf("p2p: TURN relay won't let {} in (not a public address, or {} already)", ip,
                 kPermitLimit);
  }
}

void Listener::serviceLoop() {
  auto refreshAt = Clock::now() + refreshAfter(lifetime_, timing_.minRefreshEvery);
  auto renewAt = Clock::now() + timing_.renewEvery;
  while (!isStopped()) {
    std::optional<PendingIP> taken;
    {
      std::lock_guard lk(mu_);
      taken = permits_.TakeOne();
    }
    if (taken) {
      bool ok = client_->CreatePermission(taken->IP, kPermissionTimeout);
      std::string outcome;
      {
        std::lock_guard lk(mu_);
        outcome = permits_.Record(*taken, ok);
      }
      logx::Printf("p2p: TURN permission for {} {}", taken->IP, outcome);
    }
    auto ev = client_->ReadEvent(kEventWait);
    if (!ev && !ev.error().Is(errTimedOut)) {
      if (!isStopped()) logx::Printf("p2p: TURN control connection lost: {}", ev.error());
      break;
    }
    if (ev && ev->Type == kConnectionAttemptIndication) {
      auto raw = ev->Attr(kAttrConnectionID);
      if (raw && raw->size() >= 4) {
        uint32_t id = *ev->U32(kAttrConnectionID);
        auto peer = ev->XorAddress(kAttrXorPeerAddress);
        logx::Printf("p2p: relay connection attempt from {}:{}", peer ? peer->ip : "?",
                     peer ? peer->port : 0);
        {
          std::lock_guard lk(mu_);
          idleSince_ = Clock::now();
        }
        std::string from = peer ? stun::HostPort(peer->ip, peer->port) : "?";
        auto started =
            legs_.TryGo([self = shared_from_this(), id, from] { self->serve(id, from); });
        // Without it the attempt goes unanswered and the relay gives it up.
        if (!started) logx::Printf("p2p: relayed leg {} from {}: {}", id, from, started.error());
      }
    }
    if (isStopped()) break;
    Clock::duration idle{0};
    {
      std::lock_guard lk(mu_);
      if (activeLegs_ == 0) idle = Clock::now() - idleSince_;
    }
    if (idle > timing_.idleReap) {
      logx::Printf("p2p: TCP relay idle {}s with no legs — reaping allocation",
                   std::chrono::duration_cast<std::chrono::seconds>(idle).count());
      break;
    }
    if (Clock::now() >= refreshAt) {
      auto lt = client_->Refresh(kRefreshTimeout);
      if (!lt) {
        logx::Printf("p2p: TURN refresh failed — relay session over");
        break;
      }
      lifetime_ = *lt;
      refreshAt = Clock::now() + refreshAfter(*lt, timing_.minRefreshEvery);
    }
    if (Clock::now() < renewAt) continue;
    std::vector<std::string> installed;
    {
      std::lock_guard lk(mu_);
      installed = permits_.Installed;
    }
    for (const auto& ip : installed) {
      if (client_->CreatePermission(ip, kRenewalPermissionTimeout)) continue;
      std::lock_guard lk(mu_);
      permits_.RenewalFailed(ip);
    }
    renewAt = Clock::now() + timing_.renewEvery;
  }
  client_->Close();
  std::function<void()> done;
  {
    std::lock_guard lk(mu_);
    loopEnded_ = true;
    done = std::move(onStopped_);
  }
  if (done) done();
}

void Listener::serve(uint32_t id, const std::string& from) {
  auto data = client_->BindDataConnection(id, kBindTimeout);
  if (!data) {
    logx::Printf("p2p: ConnectionBind failed for id {}: {}", id, data.error());
    return;
  }
  auto ssh = dialLocalSSH(sshPort_);
  if (!ssh) {
    logx::Printf("p2p: local sshd :{} unreachable for relayed leg", sshPort_);
    (*data)->Close();
    return;
  }
  {
    std::lock_guard lk(mu_);
    ++activeLegs_;
  }
  if (!client_->TLS) sockopt::BoundStalledPeer(**data);
  auto label = fmt::format("{} from {}", id, from);
  std::shared_ptr<net::Conn> leg;
  if (framedLegs_) {
    try {
      leg = FramedLeg::New(*data, label, false);
    } catch (const std::system_error& e) {
      logx::Printf("p2p: relayed leg {}: no thread: {}", label, e.what());
      (*data)->Close();
      (*ssh)->Close();
      std::lock_guard lk(mu_);
      if (--activeLegs_ == 0) idleSince_ = Clock::now();
      return;
    }
  } else {
    leg = std::make_shared<LingeringLeg>(*data);
  }
  {
    std::lock_guard lk(mu_);
    legConns_.insert(leg);
    legConns_.insert(*ssh);
    if (ended_) {
      leg->Close();
      (*ssh)->Close();
    }
  }
  auto counts = sockopt::Splice(leg, *ssh, true, false);
  if (counts.err) {
    logx::Printf("p2p: relayed leg {} to local :{} broken after {} bytes in, {} out: {}", label,
                 sshPort_, counts.aToB, counts.bToA, *counts.err);
  }
  std::lock_guard lk(mu_);
  legConns_.erase(leg);
  legConns_.erase(*ssh);
  if (--activeLegs_ == 0) idleSince_ = Clock::now();
}

base::Result<std::tuple<std::shared_ptr<Listener>, signal::Candidate>> StartListener(
    const std::vector<std::string>& urls, const std::string& username,
    const std::string& credential, int sshPort, AdmitFunc admit,
    const std::vector<std::string>& peerIPs, const net::TLSClientOptions& tls,
    ListenerTiming timing, bool framedLegs) {
  if (!admit) admit = IsPublicUnicast;
  auto ep = PreferredRelayEndpoint(urls);
  if (!ep) {
    logx::Printf("p2p: no turn(s):…?transport=tcp URL in credentials");
    return base::Fail(base::Error("no TCP relay URL"));
  }
  auto admitted = Admissible(peerIPs, admit);
  if (admitted.empty()) {
    logx::Printf("p2p: no public address to let in ({}) — relay skipped",
                 base::Join(peerIPs, ", "));
    return base::Fail(base::Error("no admissible peer address"));
  }
  auto client = NewClient(ep->Host, ep->Port, ep->TLS, username, credential, tls);
  if (auto st = client->Connect(kConnectTimeout); !st) {
    logx::Printf("p2p: relay {}:{} ({}) unreachable", ep->Host, ep->Port, transportWord(ep->TLS));
    auto plain = PreferredTCPEndpoint(urls);
    if (!ep->TLS || !plain) return base::Fail(st.error());
    client = NewClient(plain->Host, plain->Port, false, username, credential, tls);
    if (auto st2 = client->Connect(kConnectTimeout); !st2) {
      logx::Printf("p2p: relay {}:{} (TCP) unreachable", plain->Host, plain->Port);
      return base::Fail(st2.error());
    }
  }
  auto alloc = client->AllocateTCP(kAllocateTimeout);
  if (!alloc) {
    logx::Printf("p2p: TURN allocate failed at {}:{}", client->Host, client->Port);
    client->Close();
    return base::Fail(alloc.error());
  }
  if (admitted.size() < peerIPs.size()) {
    logx::Printf("p2p: TURN permits only {} of {}", base::Join(admitted, ", "),
                 base::Join(peerIPs, ", "));
  }
  std::vector<std::string> accepted, failed;
  for (const auto& ip : admitted) {
    (client->CreatePermission(ip, kPermissionTimeout) ? accepted : failed).push_back(ip);
  }
  if (accepted.empty()) {
    logx::Printf("p2p: TURN permission for {} refused — retrying", base::Join(admitted, ", "));
  }
  logx::Printf("p2p: TURN relay allocated {}:{} over {} {}:{} (lifetime {}s, permit {})",
               alloc->relayed.ip, alloc->relayed.port, transportWord(client->TLS), client->Host,
               client->Port, alloc->lifetime, base::Join(accepted, ", "));
  auto permits = NewRelayPermits(accepted, failed, admit);
  std::shared_ptr<Listener> l(
      new Listener(client, sshPort, alloc->lifetime, std::move(permits), timing, framedLegs));
  auto cand = signal::NewCandidate("relay", "tcp", alloc->relayed.ip, alloc->relayed.port,
                                   static_cast<std::int64_t>(alloc->lifetime));
  l->loop_.Go([l] { l->serviceLoop(); });
  return std::make_tuple(l, cand);
}

}  // namespace halvorn::p2p::turn
