#include <map>
#include <thread>

#include "base/strings.h"
#include "logx/logx.h"
#include "p2p/broker/broker.h"
#include "p2p/stun/stun.h"
#include "p2p/turn/leg.h"

namespace halvorn::p2p::broker {
namespace {

std::shared_ptr<net::Conn> frameLeg(std::shared_ptr<net::Conn> conn, const std::string& deviceID) {
  auto label = fmt::format("to {} via {}", shortID(deviceID),
                           stun::HostPort(conn->RemoteAddr().ip, conn->RemoteAddr().port));
  return turn::FramedLeg::New(std::move(conn), label, true);
}

struct RelayTry {
  int count = 0;
  Clock::time_point last{};
  signal::Candidate cand;
};

}  // namespace

void Broker::ClosePeer(const std::string& deviceID) {
  std::lock_guard lk(mu_);
  winners_.erase(deviceID);
}

Path Broker::PathOf(const std::string& deviceID) {
  std::lock_guard lk(mu_);
  auto it = winners_.find(deviceID);
  return it == winners_.end() ? Path() : it->second.path;
}

std::shared_ptr<net::Conn> Broker::dialCached(const std::string& deviceID) {
  std::optional<CachedWinner> w;
  {
    std::lock_guard lk(mu_);
    if (auto it = winners_.find(deviceID); it != winners_.end()) w = it->second;
  }
  if (!w) return nullptr;
  auto conn = dialCandidate(w->cand, kCachedDialLimit);
  if (conn) return w->framed ? frameLeg(*conn, deviceID) : *conn;
  logx::Printf("p2p: cached path to {} ({}:{}) failed — re-establishing", shortID(deviceID),
               w->cand.IP, w->cand.Port);
  ClosePeer(deviceID);
  return nullptr;
}

base::Result<std::shared_ptr<net::Conn>> Broker::Dial(const base::Context& callerCtx,
                                                      const std::string& deviceID) {
  startNetworkMonitor();
  auto budget = callerCtx.Deadline() ? callerCtx.Remaining() : Clock::duration(kDefaultBudget);
  // Close ends a dial in progress too.
  auto ctx = [&] {
    std::lock_guard lk(mu_);
    return callerCtx.WithSignal(stop_);
  }();
  if (auto c = dialCached(deviceID)) return c;
  while (true) {
    std::shared_ptr<base::Signal> done;
    bool mine = false;
    {
      std::lock_guard lk(mu_);
      auto it = establishing_.find(deviceID);
      if (it == establishing_.end()) {
        done = std::make_shared<base::Signal>();
        establishing_[deviceID] = done;
        mine = true;
      } else {
        done = it->second;
      }
    }
    if (mine) {
      auto r = establish(ctx, deviceID, budget);
      {
        std::lock_guard lk(mu_);
        establishing_.erase(deviceID);
      }
      done->Close();
      return r;
    }
    while (!done->Closed()) {
      if (ctx.Done()) return base::Fail(*ctx.Err());
      done->WaitFor(kIdleWait);
    }
    if (auto c = dialCached(deviceID)) return c;
  }
}

base::Result<std::shared_ptr<net::Conn>> Broker::establish(const base::Context& ctx,
                                                           const std::string& deviceID,
                                                           Clock::duration budget) {
  auto id = Identity();
  if (!id) return base::Failf("p2p: not signed in to {}", controlplane::kServiceHost);
  auto c = client(*id);
  if (!c) return base::Fail(c.error());
  auto ch = ensureChannel(*id);
  if (!ch) return base::Fail(base::Error("p2p: device channel won't open"));
  auto grant = c->RequestConnection(ctx.WithTimeout(kRequestLimit), id->Bearer, deviceID);
  if (!grant) {
    logx::Printf("p2p: connection request failed: {}", grant.error());
    return base::Fail(grant.error());
  }
  auto s = std::make_shared<Session>(*grant);
  {
    std::lock_guard lk(mu_);
    sessions_[grant->ID] = s;
  }
  struct Cleanup {
    Broker* b;
    std::string id;
    std::shared_ptr<Session> s;
    ~Cleanup() { b->dropSession(id, s); }
  } cleanup{this, grant->ID, s};

  signal::Payload offer;
  offer.Note = "connect";
  offer.Legs = std::string(turn::kLegFraming);
  if (auto st = s->send(ctx, "offer", *ch, offer); !st) {
    logx::Printf("p2p: offer send failed: {}", st.error());
    ch->Recycle(false);
    reportComplete(*c, grant->ID, *id, controlplane::Failed("signaling"));
    return base::Fail(st.error());
  }
  spawn([this, s, c = *c, ch, id = *id] { trickleSrflx(s, c, ch, id); });

  auto start = Clock::now();
  auto deadline = start + budget;
  std::set<std::string> tried;
  std::map<std::string, RelayTry> relayTries;
  std::optional<Win> won;
  while (!won && Clock::now() < deadline && !ctx.Done()) {
    std::vector<signal::Candidate> fresh;
    for (auto& cand : s->candidates()) {
      if (!tried.contains(signal::Key(cand))) fresh.push_back(std::move(cand));
    }
    if (fresh.empty()) {
      for (auto& [key, t] : relayTries) {
        if (t.count < kRelayTries && Clock::now() - t.last >= kRelayRetryGap) {
          fresh.push_back(t.cand);
        }
      }
    }
    if (fresh.empty()) {
      ctx.SleepFor(kIdleWait);
      continue;
    }
    std::vector<std::string> described;
    for (const auto& cand : fresh) {
      auto key = signal::Key(cand);
      tried.insert(key);
      if (cand.Kind == "relay") {
        auto& t = relayTries.try_emplace(key, RelayTry{0, {}, cand}).first->second;
        ++t.count;
        t.last = Clock::now();
      }
      described.push_back(
          fmt::format("{} {} prio={}", cand.Kind, stun::HostPort(cand.IP, cand.Port), cand.Prio));
    }
    logx::Printf("p2p: peer candidates: {}", base::Join(described, " | "));
    auto passEnd = std::min(Clock::now() + kPassLength, deadline);
    won = dialCandidates(filterCandidates(std::move(fresh)), kFirstRaceDial, passEnd, late_);
  }
  if (!won) {
    std::string stage = s->gotPeerFrame() ? "ice" : "signaling";
    logx::Printf("p2p: no viable path to {} ({} candidates tried)", shortID(deviceID),
                 tried.size());
    if (stage == "signaling") ch->Recycle(false);
    reportComplete(*c, grant->ID, *id, controlplane::Failed(stage));
    if (ctx.Done()) return base::Fail(*ctx.Err());
    return base::Fail(base::Error("p2p: no viable path to the peer"));
  }
  // Only a relay the peer stood up with framed legs speaks the framing.
  bool framed = won->cand.Kind == "relay" && s->peerFramesLegs();
  {
    std::lock_guard lk(mu_);
    winners_[deviceID] = CachedWinner{won->cand, won->path, framed};
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  reportComplete(*c, grant->ID, *id, controlplane::Connected(ReportKind(won->path), ms));
  logx::Printf("p2p: peer {} path={} via {}", shortID(deviceID), Label(won->path),
               stun::HostPort(won->cand.IP, won->cand.Port));
  return framed ? frameLeg(won->conn, deviceID) : won->conn;
}

void Broker::trickleSrflx(std::shared_ptr<Session> s, controlplane::Client c, ChannelPtr ch,
                          identity::Identity id) {
  auto ctx = life();
  auto creds = c.TurnCredentials(ctx.WithTimeout(kRequestLimit), id.Bearer, s->grant.ID);
  if (!creds) {
    logx::Printf("p2p: turn-credentials unavailable — dialing direct only");
    return;
  }
  logx::Printf("p2p: turn relays advertised: {}", base::Join(creds->URLs, ", "));
  auto endpoints = turn::StunEndpointsPerHost(orderedRelayURLs(creds->URLs));
  if (endpoints.empty()) return;
  struct Res {
    std::string host, ip;
    int port = 0;
    bool ok = false;
  };
  struct ProbeResults {
    std::mutex mu;  // guards done
    std::condition_variable cv;
    std::vector<Res> done;
  };
  auto results = std::make_shared<ProbeResults>();
  for (const auto& ep : endpoints) {
    // The probe itself holds only the shared results; its outer wait bounds the answer.
    late_.Go([this, results, ep] {
      auto inner = std::make_shared<std::optional<std::optional<stun::Address>>>();
      auto innerDone = std::make_shared<base::Signal>();
      late_.Go([inner, innerDone, ep] {
        *inner = turn::PublicAddress(ep.Host, ep.Port, kProbeInner);
        innerDone->Close();
      });
      Res r{ep.Host, "", 0, false};
      if (innerDone->WaitFor(kProbeOuter) && inner->has_value() && inner->value()) {
        r.ip = inner->value()->ip;
        r.port = inner->value()->port;
        r.ok = true;
      }
      std::lock_guard lk(results->mu);
      results->done.push_back(std::move(r));
      results->cv.notify_all();
    });
  }
  std::set<std::string> sent;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    Res r;
    {
      std::unique_lock lk(results->mu);
      results->cv.wait(lk, [&] { return results->done.size() > i; });
      r = results->done[i];
    }
    if (!r.ok) {
      logx::Printf("p2p: STUN binding to {} failed", r.host);
      continue;
    }
    if (sent.contains(r.ip)) continue;
    logx::Printf("p2p: our public address (via {}) is {}", r.host, stun::HostPort(r.ip, r.port));
    signal::Payload p;
    p.Candidate = signal::NewCandidate("srflx", "tcp", r.ip, r.port);
    if (auto st = s->send(base::Context::Background(), "candidate", *ch, p); !st) {
      logx::Printf("p2p: sending our address {} failed: {}", r.ip, st.error());
      continue;
    }
    sent.insert(r.ip);
  }
}

}  // namespace halvorn::p2p::broker
