// The serving half of TURN: a TCP relay allocation that admits only the calling peer's public
// addresses, keeps itself alive, and joins every relayed leg to the local SSH server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/tasks.h"
#include "p2p/net/net.h"
#include "p2p/signal/signal.h"
#include "p2p/turn/turn.h"

namespace halvorn::p2p::turn {

// Addresses one allocation lets in.
constexpr size_t kPermitLimit = 4;
// A pending address is given up when its tries plus one reach this.
constexpr int kPermitMaxTries = 6;
// Tries an address starts with after a failed renewal.
constexpr int kRenewalFailedTries = 3;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kAllocateTimeout = std::chrono::seconds(6);
constexpr auto kPermissionTimeout = std::chrono::seconds(2);
constexpr auto kRenewalPermissionTimeout = std::chrono::seconds(5);
constexpr auto kRefreshTimeout = std::chrono::seconds(5);
constexpr auto kBindTimeout = std::chrono::seconds(6);
constexpr auto kLocalSSHTimeout = std::chrono::seconds(5);
// Each pass of the service loop waits this long for an event.
constexpr auto kEventWait = std::chrono::seconds(1);
// Permissions expire after five minutes on the server; they are renewed before that.
constexpr auto kRenewEvery = std::chrono::seconds(240);
constexpr auto kMinRefreshEvery = std::chrono::seconds(60);
// After the local side of a relayed leg ends, how long the peer has to end its own side.
constexpr auto kLegLinger = std::chrono::seconds(10);
// An allocation without legs for longer than this is released.
constexpr auto kIdleReap = std::chrono::seconds(180);

using AdmitFunc = std::function<bool(const std::string& ip)>;

bool IsPublicUnicast(const std::string& ip);

// The peer's addresses the admission test accepts, in order, each once, at most kPermitLimit.
std::vector<std::string> Admissible(const std::vector<std::string>& ips, const AdmitFunc& admit);

struct PendingIP {
  std::string IP;
  int Tries = 0;
  friend bool operator==(const PendingIP&, const PendingIP&) = default;
};

// No lock of its own: the listener uses it under its mutex.
class RelayPermits {
 public:
  std::vector<std::string> Installed;

  // False when refused (not admitted, or kPermitLimit addresses already).
  bool Add(const std::string& ip);
  bool isPending(const std::string& ip) const;
  // The oldest pending address, now in flight.
  std::optional<PendingIP> TakeOne();
  // The outcome of a CreatePermission for `p`: "installed", "failed — retrying" or
  // "failed — giving up".
  std::string Record(const PendingIP& p, bool ok);
  void RenewalFailed(const std::string& ip);

  const std::vector<PendingIP>& pending() const { return pending_; }
  const std::set<std::string>& inFlight() const { return inFlight_; }

 private:
  friend RelayPermits NewRelayPermits(const std::vector<std::string>&,
                                      const std::vector<std::string>&, AdmitFunc);
  std::vector<PendingIP> pending_;
  std::set<std::string> inFlight_;
  AdmitFunc admit_;
};

RelayPermits NewRelayPermits(const std::vector<std::string>& installed,
                             const std::vector<std::string>& failed, AdmitFunc admit);

// Dials the local SSH server for a relayed leg. Replaceable.
using DialLocalFunc = std::function<base::Result<std::shared_ptr<net::Conn>>(int port)>;
extern DialLocalFunc dialLocalSSH;

// The service loop's clock and waits, so tests can run the loop's timing rules quickly.
struct ListenerTiming {
  Clock::duration renewEvery = kRenewEvery;
  Clock::duration idleReap = kIdleReap;
  Clock::duration minRefreshEvery = kMinRefreshEvery;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  ~Listener();
  void Permit(const std::string& ip);
  // Ends the service loop and joins it; legs already spliced run on. Safe more than once.
  void Stop();
  // Stops, then cuts every leg still spliced and joins it: for the owner's own end.
  void End();
  bool isStopped();
  std::string String() const;
  // Called once when the service loop ends; set right after StartListener returns.
  void SetOnStopped(std::function<void()> f);

  // For tests and status: copies under the lock.
  std::vector<std::string> InstalledPermits();
  int ActiveLegs();

 private:
  friend base::Result<std::tuple<std::shared_ptr<Listener>, signal::Candidate>> StartListener(
      const std::vector<std::string>&, const std::string&, const std::string&, int, AdmitFunc,
      const std::vector<std::string>&, const net::TLSClientOptions&, ListenerTiming, bool);
  Listener(std::shared_ptr<Client> client, int sshPort, uint32_t lifetime, RelayPermits permits,
           ListenerTiming timing, bool framedLegs);
  void serviceLoop();
  void serve(uint32_t id, const std::string& from);

  std::shared_ptr<Client> client_;
  const int sshPort_;
  uint32_t lifetime_;
  const ListenerTiming timing_;
  const bool framedLegs_;
  std::mutex mu_;  // guards permits_, stopped_, activeLegs_, idleSince_, onStopped_, legConns_
  RelayPermits permits_;
  bool stopped_ = false;
  int activeLegs_ = 0;
  Clock::time_point idleSince_;
  std::function<void()> onStopped_;
  bool loopEnded_ = false;
  bool ended_ = false;
  std::set<std::shared_ptr<net::Conn>> legConns_;  // both ends of every spliced leg
  // Both hold the listener: a leg outlives Stop by design, and the last one out ends it.
  base::TaskGroup legs_;
  base::TaskGroup loop_;
};

// Picks the relay, lets in the admitted peer addresses, allocates and starts the service loop.
// With `framedLegs` (the dialling peer offered it) every leg speaks FramedLeg; otherwise legs
// carry the peer's bytes as they are. On error nothing stays open.
base::Result<std::tuple<std::shared_ptr<Listener>, signal::Candidate>> StartListener(
    const std::vector<std::string>& urls, const std::string& username,
    const std::string& credential, int sshPort, AdmitFunc admit,
    const std::vector<std::string>& peerIPs, const net::TLSClientOptions& tls = {},
    ListenerTiming timing = {}, bool framedLegs = false);

}  // namespace halvorn::p2p::turn
