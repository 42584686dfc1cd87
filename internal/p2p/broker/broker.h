// The daemon's connection broker towards other devices of the account. Serving: while server
// mode is on it keeps the device channel open, answers each connection grant and stands up a
// TURN relay that admits only the dialling peer's public addresses. Dialling: Dial asks for a
// grant, trickles this machine's public address, races the peer's candidates and caches the
// path that won.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tasks.h"
#include "p2p/controlplane/controlplane.h"
#include "p2p/devicechannel/devicechannel.h"
#include "p2p/identity/identity.h"
#include "p2p/net/net.h"
#include "p2p/netmon/netmon.h"
#include "p2p/signal/signal.h"
#include "p2p/turn/listener.h"

namespace halvorn::p2p::broker {

using base::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline constexpr int kDefaultSSHPort = 2223;
inline constexpr auto kRequestLimit = seconds(20);
inline constexpr auto kChannelOpenWait = seconds(5);
// Answering.
inline constexpr auto kSrflxWait = seconds(6);
inline constexpr auto kSrflxPoll = milliseconds(150);
inline constexpr auto kSrflxCollect = milliseconds(1500);
inline constexpr auto kLatePermitWindow = seconds(8);
inline constexpr auto kLatePermitTail = seconds(2);
inline constexpr auto kLatePermitPoll = milliseconds(250);
inline constexpr auto kSessionRetention = seconds(15);
inline constexpr size_t kMaxRelaySessions = 6;
inline constexpr int kRelayProbeHosts = 3;
inline constexpr auto kRelayProbeTimeout = seconds(1);
inline constexpr auto kRecoveryQuiet = seconds(15);
// Dialling.
inline constexpr auto kDefaultBudget = seconds(20);
inline constexpr auto kCachedDialLimit = seconds(5);
inline constexpr auto kIdleWait = milliseconds(50);
inline constexpr auto kPassLength = milliseconds(4500);
inline constexpr auto kFirstRaceDial = seconds(1);
inline constexpr auto kSecondRaceDial = seconds(3);
inline constexpr size_t kRaceWidth = 24;
inline constexpr auto kGrace = milliseconds(250);
inline constexpr int kRelayTries = 5;
inline constexpr auto kRelayRetryGap = seconds(2);
inline constexpr auto kProbeInner = seconds(4);
inline constexpr auto kProbeOuter = seconds(6);

// How a peer was reached: "lan", "direct" or "relay".
using Path = std::string;
std::string Label(const Path& p);
std::string ReportKind(const Path& p);
Path pathFor(const signal::Candidate& c);
bool isPrivate(const std::string& ip);
// A device or grant ID as the logs name it: its first eight characters.
std::string shortID(const std::string& id);

// Host and srflx candidates a peer may not make this machine dial: loopback, unspecified,
// multicast or broadcast addresses, and port 0. Relay candidates are the relay's own.
bool dialable(const signal::Candidate& c);
std::vector<signal::Candidate> filterCandidates(std::vector<signal::Candidate> cands);

// Dials one candidate within `timeout`. Replaceable, so that dialling can be redirected.
using DialCandidateFunc = std::function<base::Result<std::shared_ptr<net::Conn>>(
    const signal::Candidate&, Clock::duration)>;
extern DialCandidateFunc dialCandidate;

struct Win {
  signal::Candidate cand;
  std::shared_ptr<net::Conn> conn;
  Path path;
};

// The race over candidates sorted by priority: every dial at once; the best possible one wins
// at once, a lower one waits kGrace for a better one. Every loser is closed. Dials still running
// when it returns go on in `late`, bounded by `perDial`.
std::optional<Win> race(const std::vector<signal::Candidate>& cands, Clock::duration perDial,
                        Clock::time_point deadline, base::TaskGroup& late);
// TCP candidates only, by priority (stable), the best kRaceWidth; a second, slower race when
// the first wins nothing.
std::optional<Win> dialCandidates(std::vector<signal::Candidate> cands, Clock::duration perDial,
                                  Clock::time_point deadline, base::TaskGroup& late);

// The signalling state of one grant.
class Session {
 public:
  explicit Session(signal::ConnectionGrant g) : grant(std::move(g)) {}
  const signal::ConnectionGrant grant;

  // Frames from anyone but the grant's peer are dropped (logged once per grant); true when
  // the frame was taken.
  bool accept(const signal::IncomingFrame& f);
  void receive(const signal::Payload& p);
  std::vector<signal::Candidate> candidates();
  std::vector<std::string> srflxIPs();
  bool gotPeerFrame();
  // The peer offered framed relayed legs (turn::kLegFraming) in one of its frames.
  bool peerFramesLegs();
  base::Status send(const base::Context& ctx, const std::string& kind, devicechannel::Channel& ch,
                    signal::Payload payload);

 private:
  std::mutex mu_;  // guards everything below
  std::int64_t outSeq_ = 0;
  std::vector<signal::Candidate> received_;
  std::set<std::string> seen_;
  bool sawPeer_ = false;
  bool peerFramesLegs_ = false;
  bool loggedStranger_ = false;
};

// The report the answering side sends for a grant.
controlplane::ConnectionReport answerReport(bool relaySent, bool sawPeer, Clock::duration elapsed);

class Broker : public std::enable_shared_from_this<Broker> {
 public:
  static std::shared_ptr<Broker> NewBroker();
  ~Broker();

  std::function<std::optional<identity::Identity>()> Identity;
  std::shared_ptr<controlplane::HttpClient> HTTP;
  std::function<bool(const std::string& ip)> Admit;
  std::function<void()> OnKeysChanged;
  std::function<void()> OnRevoked;
  std::function<void()> OnPathChanged;
  // Roots trusted besides the system's for the device channel and the relays.
  net::TLSClientOptions TLS;

  bool Serving();
  bool ChannelConnected();
  void StartServing(int sshPort);
  void StopServing();
  void ResetPeerPaths();
  // StopServing, the monitor stopped, and every task of the broker ended.
  void Close();
  base::Result<std::shared_ptr<net::Conn>> Dial(const base::Context& ctx,
                                                const std::string& deviceID);
  void ClosePeer(const std::string& deviceID);
  // The cached path to a peer, empty when none.
  Path PathOf(const std::string& deviceID);

  // Test seams.
  void handlePathUpdate(const netmon::Update& u);
  void channelRecovered(Clock::duration outage);
  size_t relayCount();
  size_t sessionCount();

 private:
  Broker() = default;
  struct CachedWinner {
    signal::Candidate cand;
    Path path;
    bool framed = false;  // the relayed leg speaks turn::FramedLeg
  };
  struct RelayEntry {
    std::string grantID;
    std::shared_ptr<turn::Listener> listener;
  };
  using ChannelPtr = std::shared_ptr<devicechannel::Channel>;

  base::Result<controlplane::Client> client(const identity::Identity& id);
  ChannelPtr ensureChannel(const identity::Identity& id);
  ChannelPtr currentChannel();
  void retire(ChannelPtr ch);
  void wire(const ChannelPtr& ch, const std::string& token);
  void onSignal(const signal::IncomingFrame& f);
  void onRevoked(const std::string& token, int status);
  void revoke(const std::string& token);
  void reportComplete(const controlplane::Client& c, const std::string& grantID,
                      const identity::Identity& id, const controlplane::ConnectionReport& r);
  std::vector<std::string> orderedRelayURLs(const std::vector<std::string>& urls);
  void startNetworkMonitor();
  std::uint64_t nextModeSeq(const std::string& token);
  void sendServerMode(bool on, std::uint64_t seq, const identity::Identity& id);
  void handleOffered(const signal::ConnectionGrant& g);
  void answer(std::shared_ptr<Session> s, controlplane::Client c, int sshPort, ChannelPtr ch,
              identity::Identity id);
  bool standUpRelay(const std::shared_ptr<Session>& s, const controlplane::Client& c,
                    const std::string& bearer, int sshPort, const ChannelPtr& ch);
  void registerRelay(const std::shared_ptr<turn::Listener>& l, const std::string& grantID);
  void dropSession(const std::string& grantID, const std::shared_ptr<Session>& s);

  std::shared_ptr<net::Conn> dialCached(const std::string& deviceID);
  base::Result<std::shared_ptr<net::Conn>> establish(const base::Context& ctx,
                                                     const std::string& deviceID,
                                                     Clock::duration budget);
  void trickleSrflx(std::shared_ptr<Session> s, controlplane::Client c, ChannelPtr ch,
                    identity::Identity id);

  // Runs `fn` on its own thread, counted so that Close can wait for it; `fn` sleeps on
  // life() so that Close ends its waits.
  void spawn(std::function<void()> fn);
  base::Context life();

  // Guards the members from channel_ to refusals_; stop_ and the task groups keep their own.
  std::mutex mu_;
  ChannelPtr channel_;
  std::string channelToken_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::map<std::string, CachedWinner> winners_;
  std::map<std::string, std::shared_ptr<base::Signal>> establishing_;
  std::vector<RelayEntry> relays_;
  // Every relay listener still alive, stopped ones too: their legs run on until Close.
  std::vector<std::weak_ptr<turn::Listener>> relayed_;
  bool serving_ = false;
  int sshPort_ = kDefaultSSHPort;
  std::optional<std::vector<std::string>> relayHostRank_;
  std::uint64_t pathGen_ = 0;
  std::optional<Clock::time_point> lastPathReset_;
  std::shared_ptr<netmon::Monitor> monitor_;
  std::string lastSig_;
  std::map<std::string, std::uint64_t> modeSeq_;
  int refusals_ = 0;
  base::Signal stop_;
  base::TaskGroup tasks_;
  // Race dials and public-address probes that outlive the call that started them; each ends
  // within its own time limit.
  base::TaskGroup late_;
  // One server-mode request at a time, from its sequence check to its answer, so that an older
  // one never lands after a newer one; taken before mu_.
  std::mutex modeMu_;
};

}  // namespace halvorn::p2p::broker
