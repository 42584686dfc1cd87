// The client half of TURN over TCP and TLS streams: a TCP relay allocation with long-term
// credentials, peer permissions, refreshes, one data connection per inbound peer connection,
// the server's indications, and this machine's server-reflexive address. Nothing here logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "p2p/net/net.h"
#include "p2p/stun/stun.h"
#include "p2p/turn/urls.h"

namespace halvorn::p2p::turn {

using base::Clock;

// Message types.
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kAllocateRequest = 0x0003;
constexpr uint16_t kRefreshRequest = 0x0004;
constexpr uint16_t kCreatePermissionRequest = 0x0008;
constexpr uint16_t kConnectionBindRequest = 0x000B;
constexpr uint16_t kConnectionAttemptIndication = 0x001C;

// Attribute types.
constexpr uint16_t kAttrUsername = 0x0006;
constexpr uint16_t kAttrMessageIntegrity = stun::kAttrMessageIntegrity;
constexpr uint16_t kAttrErrorCode = stun::kAttrErrorCode;
constexpr uint16_t kAttrLifetime = 0x000D;
constexpr uint16_t kAttrXorPeerAddress = stun::kAttrXorPeerAddress;
constexpr uint16_t kAttrRealm = 0x0014;
constexpr uint16_t kAttrNonce = 0x0015;
constexpr uint16_t kAttrXorRelayedAddress = stun::kAttrXorRelayedAddress;
constexpr uint16_t kAttrRequestedTransport = 0x0019;
constexpr uint16_t kAttrXorMappedAddress = stun::kAttrXorMappedAddress;
constexpr uint16_t kAttrConnectionID = 0x002A;

// The server's default when a response carries no LIFETIME.
constexpr uint32_t kDefaultLifetime = 600;
// Requests tried per transaction: the first, and one retry for each credential challenge.
constexpr int kMaxAttempts = 3;
// TLS connections to a relay stop retransmitting after this long.
constexpr int kTLSUserTimeoutSeconds = 30;
// STUN over UDP: the first retransmission time-out, doubled after each silent wait.
constexpr auto kInitialRTO = std::chrono::milliseconds(500);
constexpr size_t kUDPReceiveBuffer = 1500;

// "turn: timed out"; compared by identity (Is).
extern const base::Error errTimedOut;

// Opens one stream to the relay server: TCP, or TLS verified for `host`, all within
// `timeout`; tuned for interactive traffic.
base::Result<std::shared_ptr<net::Conn>> Connect(std::string_view host, int port,
                                                 Clock::duration timeout, bool tls,
                                                 const net::TLSClientOptions& tlsOptions = {});

// Encodes `m` and writes it in one write.
base::Status Send(net::Conn& conn, const stun::Message& m);

stun::Message AllocateRequest();
// Nothing when `ip` is not an IP address.
std::optional<stun::Message> CreatePermissionRequest(std::string_view ip);
stun::Message RefreshRequest();
stun::Message ConnectionBindRequest(uint32_t connectionID);

// This machine's address as the STUN server at host:port sees it: over TCP within half the
// time-out, then over UDP within the rest.
std::optional<stun::Address> PublicAddress(std::string_view host, int port,
                                           Clock::duration timeout);
// The UDP half of PublicAddress, retransmitting until `deadline`.
std::optional<stun::Address> BindingUDP(std::string_view host, int port,
                                        Clock::time_point deadline);

// Reads whole STUN messages from a stream, never a byte past the end of one.
class Framer {
 public:
  explicit Framer(std::shared_ptr<net::Conn> conn) : Conn(std::move(conn)) {}
  // The next message, or errTimedOut past `deadline` (bytes read so far stay buffered for
  // the next call), "turn: bad STUN framing", or the connection's error.
  base::Result<stun::Message> Read(Clock::time_point deadline);

  std::shared_ptr<net::Conn> Conn;

 private:
  std::string buf_;  // the message being assembled
};

struct Allocation {
  stun::Address relayed;
  stun::Address mapped;
  uint32_t lifetime = 0;
};

// The client of one TCP relay allocation on one relay server.
class Client {
 public:
  Client(std::string host, int port, bool tls, std::string username, std::string password,
         net::TLSClientOptions tlsOptions = {});

  // Opens the control connection unless one is open.
  base::Status Connect(Clock::duration timeout);
  // Drops and closes the control connection; safe more than once and from any thread.
  void Close();

  base::Result<Allocation> AllocateTCP(Clock::duration timeout);
  // True only when the server answered with success.
  bool CreatePermission(std::string_view ip, Clock::duration timeout);
  // The new lifetime, or nothing on any failure.
  std::optional<uint32_t> Refresh(Clock::duration timeout);
  // A new connection to the server bound to peer connection `connectionID`; from then on it
  // carries the peer's bytes. It belongs to the caller.
  base::Result<std::shared_ptr<net::Conn>> BindDataConnection(uint32_t connectionID,
                                                              Clock::duration timeout);
  // The next indication from the server: one queued during a transaction first.
  base::Result<stun::Message> ReadEvent(Clock::duration timeout);

  const std::string Host;
  const int Port;
  const bool TLS;

 private:
  using Builder = std::function<std::optional<stun::Message>()>;
  base::Result<stun::Message> transact(Framer* framer, Clock::duration timeout,
                                       const Builder& build);
  std::shared_ptr<Framer> control();

  const std::string username_;
  const std::string password_;  // never logged nor put in an error text, nor is key_
  const net::TLSClientOptions tlsOptions_;
  std::mutex mu_;  // guards realm_, nonce_, key_, pending_ and ctl_; never held across I/O
  std::string realm_;
  std::string nonce_;
  std::string key_;
  std::deque<stun::Message> pending_;
  std::shared_ptr<Framer> ctl_;
};

std::shared_ptr<Client> NewClient(std::string host, int port, bool tls, std::string username,
                                  std::string password, net::TLSClientOptions tlsOptions = {});

}  // namespace halvorn::p2p::turn
