#include "p2p/turn/turn.h"

namespace halvorn::p2p::turn {
namespace {

const base::Error errBadRequest("turn: bad request");
const base::Error errAuthFailed("turn: authentication failed");

}  // namespace

Client::Client(std::string host, int port, bool tls, std::string username, std::string password,
               net::TLSClientOptions tlsOptions)
    : Host(std::move(host)),
      Port(port),
      TLS(tls),
      username_(std::move(username)),
      password_(std::move(password)),
      tlsOptions_(std::move(tlsOptions)) {}

std::shared_ptr<Client> NewClient(std::string host, int port, bool tls, std::string username,
                                  std::string password, net::TLSClientOptions tlsOptions) {
  return std::make_shared<Client>(std::move(host), port, tls, std::move(username),
                                  std::move(password), std::move(tlsOptions));
}

std::shared_ptr<Framer> Client::control() {
  std::lock_guard lock(mu_);
  return ctl_;
}

base::Status Client::Connect(Clock::duration timeout) {
  if (control()) return {};
  auto conn = turn::Connect(Host, Port, timeout, TLS, tlsOptions_);
  if (!conn) return base::Fail(conn.error());
  std::lock_guard lock(mu_);
  if (ctl_) {
    (*conn)->Close();  // another caller connected meanwhile
  } else {
    ctl_ = std::make_shared<Framer>(*conn);
  }
  return {};
}

void Client::Close() {
  std::shared_ptr<Framer> ctl;
  {
    std::lock_guard lock(mu_);
    ctl.swap(ctl_);
  }
  if (ctl) ctl->Conn->Close();
}

base::Result<stun::Message> Client::transact(Framer* framer, Clock::duration timeout,
                                             const Builder& build) {
  if (!framer) return base::Fail(base::ErrClosed);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto req = build();
    if (!req) return base::Fail(errBadRequest);
    bool signed_ = false;
    {
      std::lock_guard lock(mu_);
      if (!key_.empty()) {
        signed_ = true;
        req->AddString(kAttrUsername, username_);
        req->AddString(kAttrRealm, realm_);
        req->AddString(kAttrNonce, nonce_);
        req->Sign(key_);
      }
    }
    auto deadline = Clock::now() + timeout;
    framer->Conn->SetWriteDeadline(deadline);
    auto sent = Send(*framer->Conn, *req);
    framer->Conn->SetWriteDeadline(std::nullopt);
    if (!sent) return base::Fail(sent.error());
    std::optional<stun::Message> resp;
    while (!resp) {
      auto m = framer->Read(deadline);
      if (!m) return base::Fail(errTimedOut);
      if (m->IsIndication()) {
        std::lock_guard lock(mu_);
        pending_.push_back(std::move(*m));
        continue;
      }
      if (m->TxID != req->TxID) continue;
      resp = std::move(*m);
    }
    int code = resp->ErrorCode();
    bool retry = (code == 401 && !signed_) || code == 438;
    if (!retry) return std::move(*resp);
    auto realm = resp->Attr(kAttrRealm);
    auto nonce = resp->Attr(kAttrNonce);
    std::lock_guard lock(mu_);
    if (!nonce || (!realm && realm_.empty())) return std::move(*resp);
    if (realm) realm_ = *realm;
    nonce_ = *nonce;
    key_ = stun::LongTermKey(username_, realm_, password_);
  }
  return base::Fail(errAuthFailed);
}

base::Result<Allocation> Client::AllocateTCP(Clock::duration timeout) {
  auto ctl = control();
  auto resp = transact(ctl.get(), timeout, [] { return AllocateRequest(); });
  if (!resp) return base::Fail(resp.error());
  if (!resp->IsSuccess()) return base::Failf("turn: allocate refused ({})", resp->ErrorCode());
  auto relayed = resp->XorAddress(kAttrXorRelayedAddress);
  auto mapped = resp->XorAddress(kAttrXorMappedAddress);
  if (!relayed || !mapped)
    return base::Fail(base::Error("turn: allocate response without addresses"));
  return Allocation{*relayed, *mapped, resp->U32(kAttrLifetime).value_or(kDefaultLifetime)};
}

bool Client::CreatePermission(std::string_view ip, Clock::duration timeout) {
  auto ctl = control();
  std::string peer(ip);
  auto resp = transact(ctl.get(), timeout, [&] { return CreatePermissionRequest(peer); });
  return resp && resp->IsSuccess();
}

std::optional<uint32_t> Client::Refresh(Clock::duration timeout) {
  auto ctl = control();
  auto resp = transact(ctl.get(), timeout, [] { return RefreshRequest(); });
  if (!resp || !resp->IsSuccess()) return std::nullopt;
  return resp->U32(kAttrLifetime).value_or(kDefaultLifetime);
}

base::Result<std::shared_ptr<net::Conn>> Client::BindDataConnection(uint32_t connectionID,
                                                                    Clock::duration timeout) {
  auto conn = turn::Connect(Host, Port, timeout, TLS, tlsOptions_);
  if (!conn) return base::Fail(conn.error());
  Framer framer(*conn);
  auto resp =
      transact(&framer, timeout, [connectionID] { return ConnectionBindRequest(connectionID); });
  if (resp && resp->IsSuccess()) return *conn;
  (*conn)->Close();
  if (!resp) return base::Fail(resp.error());
  return base::Failf("turn: ConnectionBind refused ({})", resp->ErrorCode());
}

base::Result<stun::Message> Client::ReadEvent(Clock::duration timeout) {
  std::shared_ptr<Framer> ctl;
  {
    std::lock_guard lock(mu_);
    if (!pending_.empty()) {
      auto m = std::move(pending_.front());
      pending_.pop_front();
      return m;
    }
    ctl = ctl_;
  }
  if (!ctl) return base::Fail(base::ErrClosed);
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto m = ctl->Read(deadline);
    if (!m) return base::Fail(m.error());
    if (m->IsIndication()) return m;
  }
  return base::Fail(errTimedOut);
}

}  // namespace halvorn::p2p::turn
