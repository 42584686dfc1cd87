#include "p2p/broker/broker.h"

#include <algorithm>

#include "base/strings.h"
#include "logx/logx.h"
#include "p2p/turn/leg.h"

namespace halvorn::p2p::broker {
namespace {

bool sameHosts(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace

std::shared_ptr<Broker> Broker::NewBroker() {
  std::shared_ptr<Broker> b(new Broker());
  b->Identity = [] { return identity::Current(); };
  return b;
}

Broker::~Broker() {
  ChannelPtr ch;
  {
    std::lock_guard lk(mu_);
    ch = std::move(channel_);
  }
  if (ch) ch->Close();
  if (monitor_) monitor_->Stop();
}

base::Status Session::send(const base::Context& ctx, const std::string& kind,
                           devicechannel::Channel& ch, signal::Payload payload) {
  std::int64_t seq;
  {
    std::lock_guard lk(mu_);
    seq = ++outSeq_;
  }
  return ch.Send(ctx, signal::OutgoingFrame{grant.ID, seq, kind, std::move(payload)});
}

void Broker::spawn(std::function<void()> fn) {
  tasks_.Go([self = shared_from_this(), fn = std::move(fn)] { fn(); });
}

base::Context Broker::life() {
  std::lock_guard lk(mu_);
  return base::Context::Background().WithSignal(stop_);
}

bool Broker::Serving() {
  std::lock_guard lk(mu_);
  return serving_;
}

bool Broker::ChannelConnected() {
  auto ch = currentChannel();
  return ch && ch->Connected();
}

size_t Broker::relayCount() {
  std::lock_guard lk(mu_);
  return relays_.size();
}

size_t Broker::sessionCount() {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

base::Result<controlplane::Client> Broker::client(const identity::Identity& id) {
  auto ep = controlplane::NewEndpoint(id.APIBase);
  if (!ep) return base::Fail(ep.error());
  auto http = HTTP ? HTTP : controlplane::NewHttpClient({kRequestLimit, TLS.extraCAFile});
  return controlplane::Client::New(*ep, http);
}

Broker::ChannelPtr Broker::currentChannel() {
  std::lock_guard lk(mu_);
  return channel_;
}

// A channel may not be destroyed on its own event thread; its last owner goes on a thread of
// its own, which Close joins.
void Broker::retire(ChannelPtr ch) {
  if (!ch) return;
  ch->Close();
  late_.Go([ch = std::move(ch)]() mutable { ch.reset(); });
}

Broker::ChannelPtr Broker::ensureChannel(const identity::Identity& id) {
  ChannelPtr ch, previous;
  {
    std::unique_lock lk(mu_);
    if (channel_ && channelToken_ == id.Bearer) {
      ch = channel_;
      lk.unlock();
      return ch->WaitConnected(kChannelOpenWait) ? ch : nullptr;
    }
    auto ep = controlplane::NewEndpoint(id.APIBase);
    if (!ep) return nullptr;
    ch = devicechannel::Channel::New(ep->DeviceChannelURL(), id.Bearer);
    ch->TLS = TLS;
    previous = std::move(channel_);
    channel_ = ch;
    channelToken_ = id.Bearer;
  }
  retire(std::move(previous));
  wire(ch, id.Bearer);
  ch->Connect();
  return ch->WaitConnected(kChannelOpenWait) ? ch : nullptr;
}

void Broker::wire(const ChannelPtr& ch, const std::string& token) {
  std::weak_ptr<Broker> weak = weak_from_this();
  ch->OnSignal = [weak](const signal::IncomingFrame& f) {
    if (auto b = weak.lock()) b->onSignal(f);
  };
  ch->OnConnectionOffered = [weak](const signal::ConnectionGrant& g) {
    if (auto b = weak.lock()) b->handleOffered(g);
  };
  ch->OnError = [](const std::string& code, const std::string& conn) {
    logx::Printf("p2p: signaling error {} conn={}", code, conn.empty() ? "-" : conn);
  };
  ch->OnRecovered = [weak](devicechannel::Duration outage) {
    if (auto b = weak.lock()) b->channelRecovered(outage);
  };
  ch->OnKeysChanged = [weak] {
    logx::Printf("p2p: keys-changed — re-syncing authorized keys");
    if (auto b = weak.lock(); b && b->OnKeysChanged) b->OnKeysChanged();
  };
  ch->OnRevoked = [weak, token](int status) {
    if (auto b = weak.lock()) b->onRevoked(token, status);
  };
}

void Broker::onSignal(const signal::IncomingFrame& f) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(f.ConnectionID);
    if (it == sessions_.end()) return;
    s = it->second;
  }
  if (s->accept(f)) s->receive(f.Payload);
}

// A refused handshake may come from a portal or proxy: the record goes only when the control
// plane itself refuses the token too.
void Broker::onRevoked(const std::string& token, int status) {
  spawn([this, token, status] {
    bool refused = false;
    if (auto id = Identity(); id && id->Bearer == token) {
      if (auto c = client(*id)) {
        auto devices = c->ListDevices(life().WithTimeout(kRequestLimit), token);
        if (!devices) {
          auto he = controlplane::AsHTTPError(devices.error());
          refused = he && (he->Status == 401 || he->Status == 403);
        }
      }
    }
    if (refused) return revoke(token);
    int attempt;
    ChannelPtr ch;
    {
      std::lock_guard lk(mu_);
      attempt = refusals_++;
      if (channelToken_ == token) ch = channel_;
    }
    logx::Printf("p2p: device channel refused ({}) but the token still works — retrying", status);
    if (!ch || life().SleepFor(devicechannel::Backoff(attempt))) return;
    if (currentChannel() == ch) ch->Connect();
  });
}

void Broker::revoke(const std::string& token) {
  logx::Printf("p2p: device channel reported revoked");
  auto loaded = identity::Load();
  if (loaded.Status == identity::kLoaded && loaded.Record.DeviceToken == token) identity::Erase();
  StopServing();
  if (OnRevoked) OnRevoked();
}

void Broker::reportComplete(const controlplane::Client& c, const std::string& grantID,
                            const identity::Identity& id, const controlplane::ConnectionReport& r) {
  if (!id.RecordsSessionTelemetry()) {
    logx::Printf("p2p: personal account — session telemetry suppressed for {}", grantID);
    return;
  }
  (void)c.Complete(life().WithTimeout(kRequestLimit), id.Bearer, grantID, r);
}

std::vector<std::string> Broker::orderedRelayURLs(const std::vector<std::string>& urls) {
  auto hosts = turn::DistinctHosts(urls);
  if (hosts.size() < 2) return urls;
  std::uint64_t gen;
  std::optional<std::vector<std::string>> rank;
  {
    std::lock_guard lk(mu_);
    gen = pathGen_;
    rank = relayHostRank_;
  }
  if (rank && sameHosts(*rank, hosts)) {
    std::vector<std::string> out;
    for (const auto& h : *rank) {
      for (auto& u : turn::urlsOfHost(urls, h)) out.push_back(std::move(u));
    }
    return out;
  }
  auto ordered = turn::OrderURLsByRTT(urls, kRelayProbeHosts, kRelayProbeTimeout, late_);
  std::lock_guard lk(mu_);
  if (pathGen_ == gen) relayHostRank_ = turn::DistinctHosts(ordered);
  return ordered;
}

void Broker::startNetworkMonitor() {
  std::shared_ptr<netmon::Monitor> m;
  {
    std::lock_guard lk(mu_);
    if (monitor_) return;
    monitor_ = std::make_shared<netmon::Monitor>();
    m = monitor_;
  }
  std::weak_ptr<Broker> weak = weak_from_this();
  m->Handler = [weak](const netmon::Update& u) {
    if (auto b = weak.lock()) b->handlePathUpdate(u);
  };
  m->Start();
}

void Broker::handlePathUpdate(const netmon::Update& u) {
  bool changed, hadPrevious;
  ChannelPtr ch;
  {
    std::lock_guard lk(mu_);
    changed = u.Signature != lastSig_;
    hadPrevious = !lastSig_.empty();
    lastSig_ = u.Signature;
    ch = channel_;
  }
  if (!u.Usable) return;
  if (ch) ch->ReconnectNow();
  if (!changed || !hadPrevious) return;
  logx::Printf("p2p: network path changed ({}) — re-establishing", u.Signature);
  ResetPeerPaths();
  if (ch) ch->Recycle(true);
  if (OnPathChanged) OnPathChanged();
}

void Broker::channelRecovered(Clock::duration outage) {
  size_t winners;
  {
    std::lock_guard lk(mu_);
    if (lastPathReset_ && Clock::now() - *lastPathReset_ < kRecoveryQuiet) return;
    winners = winners_.size();
  }
  logx::Printf("p2p: signaling back after {} s — re-establishing {} peer path(s)",
               std::chrono::duration_cast<std::chrono::seconds>(outage).count(), winners);
  ResetPeerPaths();
  if (OnPathChanged) OnPathChanged();
}

void Broker::ResetPeerPaths() {
  size_t n;
  {
    std::lock_guard lk(mu_);
    n = winners_.size();
    winners_.clear();
    relayHostRank_.reset();
    ++pathGen_;
    lastPathReset_ = Clock::now();
  }
  if (n > 0) logx::Printf("p2p: network changed — dropped {} peer path(s) to re-establish", n);
}

std::uint64_t Broker::nextModeSeq(const std::string& token) {
  std::lock_guard lk(mu_);
  return ++modeSeq_[token];
}

void Broker::sendServerMode(bool on, std::uint64_t seq, const identity::Identity& id) {
  std::lock_guard mode(modeMu_);
  {
    std::lock_guard lk(mu_);
    if (modeSeq_[id.Bearer] != seq) return;
  }
  auto c = client(id);
  if (!c) return;
  auto r = c->SetServerMode(life().WithTimeout(kRequestLimit), id.Bearer, on);
  if (!r && on) logx::Printf("p2p: server-mode on failed: {}", r.error());
}

void Broker::StartServing(int sshPort) {
  auto id = Identity();
  if (!id) return;
  bool already;
  {
    std::lock_guard lk(mu_);
    already = serving_;
    serving_ = true;
    sshPort_ = sshPort;
  }
  startNetworkMonitor();
  if (already) return;
  auto seq = nextModeSeq(id->Bearer);
  spawn([this, seq, id = *id] {
    sendServerMode(true, seq, id);
    ensureChannel(id);
  });
}

void Broker::StopServing() {
  bool was;
  ChannelPtr ch;
  std::vector<RelayEntry> relays;
  {
    std::lock_guard lk(mu_);
    was = serving_;
    serving_ = false;
    ch = std::move(channel_);
    channelToken_.clear();
    sessions_.clear();
    relays.swap(relays_);
  }
  retire(std::move(ch));
  for (auto& r : relays) r.listener->Stop();
  if (!was) return;
  auto id = Identity();
  if (!id) return;
  auto seq = nextModeSeq(id->Bearer);
  spawn([this, seq, id = *id] { sendServerMode(false, seq, id); });
}

void Broker::Close() {
  StopServing();
  std::shared_ptr<netmon::Monitor> m;
  base::Signal stop;
  {
    std::lock_guard lk(mu_);
    m = std::move(monitor_);
    stop = stop_;
  }
  if (m) m->Stop();
  stop.Close();
  tasks_.Wait();
  std::vector<std::weak_ptr<turn::Listener>> relayed;
  {
    std::lock_guard lk(mu_);
    relayed.swap(relayed_);
  }
  for (const auto& w : relayed) {
    if (auto l = w.lock()) l->End();
  }
  {
    std::lock_guard lk(mu_);
    stop_ = base::Signal();
  }
  late_.Wait();
}

void Broker::dropSession(const std::string& grantID, const std::shared_ptr<Session>& s) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(grantID);
  if (it != sessions_.end() && it->second == s) sessions_.erase(it);
}

void Broker::handleOffered(const signal::ConnectionGrant& g) {
  auto id = Identity();
  if (!id) return;
  auto c = client(*id);
  if (!c) return;
  auto s = std::make_shared<Session>(g);
  int port;
  ChannelPtr ch;
  {
    std::lock_guard lk(mu_);
    ch = channel_;
    port = sshPort_;
    if (!ch) return;  // stopped meanwhile: no session to leave behind
    sessions_[g.ID] = s;
  }
  spawn([this, s, c = *c, port, ch, id = *id] { answer(s, c, port, ch, id); });
}

void Broker::answer(std::shared_ptr<Session> s, controlplane::Client c, int sshPort, ChannelPtr ch,
                    identity::Identity id) {
  auto start = Clock::now();
  signal::Payload hello;
  hello.Candidates = std::vector<signal::Candidate>{};
  (void)s->send(life(), "answer", *ch, hello);
  bool relaySent = standUpRelay(s, c, id.Bearer, sshPort, ch);
  reportComplete(c, s->grant.ID, id,
                 answerReport(relaySent, s->gotPeerFrame(), Clock::now() - start));
  life().SleepFor(kSessionRetention);
  dropSession(s->grant.ID, s);
}

bool Broker::standUpRelay(const std::shared_ptr<Session>& s, const controlplane::Client& c,
                          const std::string& bearer, int sshPort, const ChannelPtr& ch) {
  auto ctx = life();
  auto creds = c.TurnCredentials(ctx.WithTimeout(kRequestLimit), bearer, s->grant.ID);
  if (!creds) {
    logx::Printf("p2p: turn-credentials unavailable — direct candidates only");
    return false;
  }
  auto until = Clock::now() + kSrflxWait;
  while (s->srflxIPs().empty() && Clock::now() < until) {
    if (ctx.SleepFor(kSrflxPoll)) return false;
  }
  if (s->srflxIPs().empty()) {
    logx::Printf("p2p: dialer sent no srflx — relay rung skipped");
    return false;
  }
  auto t0 = Clock::now();
  if (ctx.SleepFor(kSrflxCollect)) return false;
  auto initial = s->srflxIPs();
  auto urls = orderedRelayURLs(creds->URLs);
  turn::AdmitFunc admit = Admit ? turn::AdmitFunc(Admit) : turn::AdmitFunc(turn::IsPublicUnicast);
  // The dialler's offer came before its addresses, so its choice of framing is known here.
  bool framed = s->peerFramesLegs();
  auto started = turn::StartListener(urls, creds->Username, creds->Credential, sshPort, admit,
                                     initial, TLS, {}, framed);
  if (!started) return false;
  auto [listener, cand] = *started;
  registerRelay(listener, s->grant.ID);
  signal::Payload p;
  p.Candidate = cand;
  if (framed) p.Legs = std::string(turn::kLegFraming);
  // The report may say "relay" only when the peer was told of one.
  bool sent = s->send(ctx, "candidate", *ch, p).has_value();
  std::set<std::string> permitted(initial.begin(), initial.end());
  auto end = std::max(t0 + kLatePermitWindow, Clock::now() + kLatePermitTail);
  while (true) {
    for (const auto& ip : s->srflxIPs()) {
      if (!permitted.insert(ip).second) continue;
      logx::Printf("p2p: dialer also seen from {} — letting it in", ip);
      listener->Permit(ip);
    }
    if (Clock::now() >= end || ctx.SleepFor(kLatePermitPoll)) break;
  }
  return sent;
}

void Broker::registerRelay(const std::shared_ptr<turn::Listener>& l, const std::string& grantID) {
  std::weak_ptr<Broker> weak = weak_from_this();
  std::weak_ptr<turn::Listener> wl = l;
  std::optional<RelayEntry> dropped;
  {
    std::lock_guard lk(mu_);
    std::erase_if(relayed_, [](const auto& w) { return w.expired(); });
    relayed_.push_back(l);
    relays_.push_back({grantID, l});
    if (relays_.size() > kMaxRelaySessions) {
      dropped = relays_.front();
      relays_.erase(relays_.begin());
    }
  }
  // Set after the entry is in: a loop that already ended removes it at once.
  l->SetOnStopped([weak, wl] {
    auto b = weak.lock();
    auto listener = wl.lock();
    if (!b) return;
    std::lock_guard lk(b->mu_);
    std::erase_if(b->relays_, [&](const RelayEntry& e) { return e.listener == listener; });
  });
  if (dropped) {
    logx::Printf("p2p: relay session cap — dropping oldest (grant {})", shortID(dropped->grantID));
    dropped->listener->Stop();
  }
}

}  // namespace halvorn::p2p::broker
