#include "account/account.h"

#include "account/client.h"
#include "logx/logx.h"
#include "settings/settings.h"
#include "sysinfo/sysinfo.h"

namespace halvorn::account {

namespace identity = p2p::identity;

const std::string_view kNoCapabilityError =
    "Enrolled without the agent-host capability — sign out and sign in again to attach to "
    "servers.";

std::string RevokedError() {
  return fmt::format(
      "This PC was removed from your {} account — sign in again to reach it from your other "
      "devices.",
      p2p::controlplane::kServiceHost);
}

bool IsAgentHostDevice() {
  auto loaded = identity::Load();
  return loaded.Status == identity::kLoaded && loaded.Record.Capability == kCapability;
}

std::shared_ptr<Account> Account::New(Config cfg) {
  std::shared_ptr<Account> a(new Account(std::move(cfg)));
  // The hooks run on the broker's threads, which may outlive the last owner by a moment.
  std::weak_ptr<Account> weak = a;
  a->broker_->OnKeysChanged = [weak] {
    if (auto self = weak.lock()) self->SyncKeys();
  };
  a->broker_->OnRevoked = [weak] {
    if (auto self = weak.lock()) self->onRevoked();
  };
  return a;
}

Account::Account(Config cfg) : cfg_(std::move(cfg)), broker_(p2p::broker::Broker::NewBroker()) {
  if (cfg_.SSHPort == 0) cfg_.SSHPort = settings::SSHPortValue();
  broker_->HTTP = cfg_.HTTP;
  broker_->Admit = cfg_.Admit;
}

Account::~Account() { Close(); }

base::Context Account::life() const { return base::Context::Background().WithSignal(closing_); }

std::string Account::machineName() const {
  return cfg_.MachineName ? cfg_.MachineName() : sysinfo::HostName();
}

std::optional<Account::SignedInClient> Account::currentClient() {
  auto id = broker_->Identity();
  if (!id) return std::nullopt;
  auto endpoint = p2p::controlplane::NewEndpoint(id->APIBase);
  if (!endpoint) return std::nullopt;
  return SignedInClient{p2p::controlplane::Client::New(*endpoint, cfg_.HTTP), std::move(*id)};
}

void Account::setError(std::string text) {
  std::lock_guard lk(mu_);
  lastError_ = std::move(text);
}

void Account::Start() {
  // Held throughout, so that Close either comes first (nothing starts) or stops what starts.
  std::lock_guard task(taskMu_);
  if (closed_) return;
  auto id = broker_->Identity();
  if (!id) return;
  broker_->StartServing(cfg_.SSHPort);
  startKeySync();
  logx::Printf("p2p: serving (relay only) as device {}", id->InstallID.substr(0, 8));
}

account::Status Account::Status() {
  account::Status st;
  {
    std::lock_guard lk(mu_);
    st.Enrolling = enrolling_;
    st.LastError = lastError_;
  }
  auto loaded = identity::Load();
  if (loaded.Status == identity::kLoaded) {
    st.SignedIn = true;
    st.DeviceID = loaded.Record.DeviceID;
    st.Capability = loaded.Record.Capability;
    st.DeviceName = machineName();
  }
  st.Serving = broker_->Serving();
  st.ChannelConnected = broker_->ChannelConnected();
  return st;
}

void Account::removeManagedKeys() {
  if (!cfg_.SetManagedKeys) return;
  if (auto st = cfg_.SetManagedKeys(kManagedPrefix, {}); !st) {
    logx::Printf("p2p: removing the account's keys failed: {}", st.error());
  }
}

void Account::SignOut() {
  // The control plane may be unreachable: nothing here waits for it.
  if (auto c = currentClient()) {
    std::lock_guard task(taskMu_);
    if (!closed_) {
      tasks_.Go([c = std::move(*c)] {
        auto ctx = base::Context::Background().WithTimeout(kServerModeOffLimit);
        (void)c.api.SetServerMode(ctx, c.id.Bearer, false);
      });
    }
  }
  broker_->StopServing();
  stopKeySync();
  identity::Erase();
  if (auto st = settings::Remove(settings::kP2PPublished); !st) {
    logx::Printf("p2p: removing the published login failed: {}", st.error());
  }
  {
    std::lock_guard lk(mu_);
    servers_.clear();
  }
  removeManagedKeys();
}

// The broker has stopped serving and erased the record if it still held the revoked token.
void Account::onRevoked() {
  {
    std::lock_guard lk(mu_);
    servers_.clear();
  }
  stopKeySync();
  // The account's keys no longer speak for this machine's account. They go before the status
  // says so, so a caller that sees the revocation never finds them still admitted.
  removeManagedKeys();
  std::lock_guard lk(mu_);
  lastError_ = RevokedError();
}

base::Result<std::shared_ptr<p2p::net::Conn>> Account::Dial(const base::Context& ctx,
                                                            const std::string& deviceID) {
  return broker_->Dial(ctx, deviceID);
}

void Account::ClosePeer(const std::string& deviceID) { broker_->ClosePeer(deviceID); }

void Account::Close() {
  {
    std::lock_guard task(taskMu_);
    if (closed_) return;
    closed_ = true;
    closing_.Close();
    endKeySyncLocked();
  }
  // The sign-out calls end within their own limit.
  tasks_.Wait();
  broker_->Close();
}

}  // namespace halvorn::account
