#include "daemon/account_adapter.h"

#include <mutex>

#include "base/env.h"
#include "control/api.h"
#include "daemon/remote_keys.h"
#include "logx/logx.h"
#include "p2p/controlplane/controlplane.h"
#include "settings/settings.h"
#include "sshdial/sshdial.h"
#include "sshserver/sshserver.h"
#include "winopen/winopen.h"

namespace halvorn::daemon {
namespace {

std::mutex currentMu;
std::shared_ptr<account::Account> current;  // guarded by currentMu

void setCurrent(std::shared_ptr<account::Account> a) {
  std::lock_guard lk(currentMu);
  current = std::move(a);
}

}  // namespace

std::shared_ptr<account::Account> currentAccount() {
  std::lock_guard lk(currentMu);
  return current;
}

base::Json serverMaps(const std::vector<account::Server>& servers) {
  base::Json list = base::Json::array();
  for (const auto& s : servers) {
    base::Json m = toMap(s);
    m["user"] = s.SSHUsername;
    list.push_back(std::move(m));
  }
  return list;
}

base::Status userFacing(base::Status st) {
  if (!st && st.error().Is(account::ErrIgnoredLink)) {
    return base::Fail(base::Error(std::string(kLinkNotStartedHere)));
  }
  return st;
}

base::Result<std::string> AccountAdapter::BeginSignIn() { return account_->BeginSignIn(); }

base::Status AccountAdapter::CompleteHandoff(const std::string& link) {
  return userFacing(account_->CompleteHandoff(link));
}

base::Status AccountAdapter::CompleteManual(const std::string& text) {
  return userFacing(account_->CompleteManual(text));
}

void AccountAdapter::RefreshServers() { account_->RefreshServers(); }

base::Json AccountAdapter::Servers() { return serverMaps(account_->Servers()); }

void AccountAdapter::SignOut() { account_->SignOut(); }

base::Json AccountAdapter::Status() { return toMap(account_->Status()); }

void AccountAdapter::Stop() {
  account_->Close();
  std::lock_guard lk(currentMu);
  if (current == account_) current.reset();
}

std::function<bool(const std::string& ip)> loopbackAdmit(const paths::EnvLookup& env) {
  if (env("TANDREL_HALVORN_ADMIT_LOOPBACK") != "1") return nullptr;
  return [](const std::string& ip) { return ip == "127.0.0.1"; };
}

std::unique_ptr<AccountAPI> startAccount() {
  account::Config cfg;
  cfg.SSHPort = settings::SSHPortValue();
  cfg.MachineName = control::MachineName;
  cfg.UserName = userName();
  cfg.ClientPublicKey = sshdial::ClientPublicKeyLine;
  cfg.SetManagedKeys = sshserver::SetManagedKeys;
  cfg.OpenURL = winopen::URL;
  cfg.Admit = loopbackAdmit(base::Getenv);
  if (cfg.Admit) logx::Printf("serve: TANDREL_HALVORN_ADMIT_LOOPBACK=1: relays admit 127.0.0.1");
  auto a = account::Account::New(std::move(cfg));
  setCurrent(a);
  a->Start();
  return std::make_unique<AccountAdapter>(std::move(a));
}

base::Result<std::shared_ptr<p2p::net::Conn>> dialPeer(const base::Context& ctx,
                                                       const std::string& deviceID) {
  auto a = currentAccount();
  if (!a) return base::Failf("p2p: not signed in to {}", p2p::controlplane::kServiceHost);
  return a->Dial(ctx, deviceID);
}

void closePeer(const std::string& deviceID) {
  if (auto a = currentAccount()) a->ClosePeer(deviceID);
}

}  // namespace halvorn::daemon
