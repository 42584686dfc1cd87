#include "p2p/sockopt/sockopt.h"
#include "p2p/turn/turn.h"

namespace halvorn::p2p::turn {
namespace {

// REQUESTED-TRANSPORT for TCP: protocol 6, then three zero bytes.
constexpr std::string_view kTransportTCP("\x06\x00\x00\x00", 4);

}  // namespace

const base::Error errTimedOut = base::Error::Sentinel("turn: timed out");

base::Result<std::shared_ptr<net::Conn>> Connect(std::string_view host, int port,
                                                 Clock::duration timeout, bool tls,
                                                 const net::TLSClientOptions& tlsOptions) {
  auto ctx = base::Context::Background().WithTimeout(timeout);
  auto raw = net::DialTCP(ctx, host, port);
  if (!raw) return base::Fail(raw.error());
  sockopt::TuneInteractive(**raw, true);
  if (!tls) return std::shared_ptr<net::Conn>(*raw);
  auto conn = net::ClientTLS(ctx, *raw, host, tlsOptions);
  if (!conn) return base::Fail(conn.error());
  sockopt::SetUserTimeout(**conn, kTLSUserTimeoutSeconds);
  return std::shared_ptr<net::Conn>(*conn);
}

base::Status Send(net::Conn& conn, const stun::Message& m) {
  auto r = conn.Write(m.Encode());
  return r.status;
}

stun::Message AllocateRequest() {
  auto m = stun::New(kAllocateRequest);
  m.Add(kAttrRequestedTransport, kTransportTCP);
  return m;
}

std::optional<stun::Message> CreatePermissionRequest(std::string_view ip) {
  auto m = stun::New(kCreatePermissionRequest);
  if (!m.AddXorAddress(kAttrXorPeerAddress, ip, 0)) return std::nullopt;
  return m;
}

stun::Message RefreshRequest() { return stun::New(kRefreshRequest); }

stun::Message ConnectionBindRequest(uint32_t connectionID) {
  auto m = stun::New(kConnectionBindRequest);
  m.AddU32(kAttrConnectionID, connectionID);
  return m;
}

std::optional<stun::Address> PublicAddress(std::string_view host, int port,
                                           Clock::duration timeout) {
  auto overall = Clock::now() + timeout;
  auto tcpDeadline = Clock::now() + timeout / 2;
  std::optional<stun::Address> found;
  if (auto conn = Connect(host, port, tcpDeadline - Clock::now(), false)) {
    auto req = stun::New(kBindingRequest);
    (*conn)->SetWriteDeadline(tcpDeadline);
    if (Send(**conn, req)) {
      Framer framer(*conn);
      while (true) {
        auto m = framer.Read(tcpDeadline);
        if (!m) break;
        if (m->IsSuccess() && m->TxID == req.TxID) {
          found = m->XorAddress(kAttrXorMappedAddress);
          break;
        }
      }
    }
    (*conn)->Close();
  }
  if (found) return found;
  return BindingUDP(host, port, overall);
}

std::optional<stun::Address> BindingUDP(std::string_view host, int port,
                                        Clock::time_point deadline) {
  auto conn = net::DialUDP(base::Context::Background().WithDeadline(deadline), host, port);
  if (!conn) return std::nullopt;
  struct Closer {
    net::Conn& c;
    ~Closer() { c.Close(); }
  } closer{**conn};
  auto req = stun::New(kBindingRequest);
  const std::string wire = req.Encode();
  char buf[kUDPReceiveBuffer];
  auto rto = std::chrono::duration_cast<Clock::duration>(kInitialRTO);
  while (Clock::now() < deadline) {
    if (auto w = (*conn)->Write(wire); !w.status) return std::nullopt;
    (*conn)->SetReadDeadline(std::min(Clock::now() + rto, deadline));
    while (true) {
      auto n = (*conn)->Read(buf);
      if (!n) {
        if (!n.error().Is(base::ErrTimeout)) return std::nullopt;
        rto *= 2;
        break;
      }
      auto m = stun::Decode(std::string_view(buf, *n));
      if (m && m->IsSuccess() && m->TxID == req.TxID) {
        return m->XorAddress(kAttrXorMappedAddress);
      }
    }
  }
  return std::nullopt;
}

}  // namespace halvorn::p2p::turn
