#include <condition_variable>
#include <mutex>

#include "account/client.h"
#include "base/quote.h"
#include "logx/logx.h"
#include "settings/settings.h"
#include "sshserver/verbs/verbs.h"

namespace halvorn::account {
namespace {

// One sync at a time in the process: it runs from the key-sync task and from the device
// channel's keys-changed event, possibly both at once. A sync waiting for its turn gives up
// when its context ends.
std::mutex syncMu;
std::condition_variable syncFree;
bool syncBusy = false;  // guarded by syncMu
// How often a waiting sync looks whether it was called off.
constexpr auto kTurnPoll = std::chrono::milliseconds(100);

class SyncTurn {
 public:
  explicit SyncTurn(const base::Context& ctx) {
    std::unique_lock lk(syncMu);
    while (syncBusy) {
      if (ctx.Done()) return;
      syncFree.wait_for(lk, kTurnPoll);
    }
    syncBusy = owned_ = true;
  }
  ~SyncTurn() {
    if (!owned_) return;
    {
      std::lock_guard lk(syncMu);
      syncBusy = false;
    }
    syncFree.notify_one();
  }
  SyncTurn(const SyncTurn&) = delete;
  SyncTurn& operator=(const SyncTurn&) = delete;
  bool Owned() const { return owned_; }

 private:
  bool owned_ = false;
};

}  // namespace

void Account::SyncKeys() { syncKeys(life()); }

void Account::syncKeys(const base::Context& life) {
  SyncTurn turn(life);
  if (!turn.Owned()) return;
  auto c = currentClient();
  if (!c || !cfg_.ClientPublicKey) return;
  auto publicKey = cfg_.ClientPublicKey();
  if (!publicKey) return;
  auto line = ClientKeyLine(*publicKey);
  if (!line) return;
  if (!IsAgentHostDevice()) {
    setError(std::string(kNoCapabilityError));
    return;
  }
  std::string marker = fmt::format("{} {} {}", c->id.InstallID, cfg_.UserName, *line);
  auto ctx = life.WithTimeout(kKeySyncLimit);
  if (settings::String(settings::kP2PPublished) != marker) {
    if (auto st = c->api.UploadSSHKey(ctx, c->id.Bearer, *line, cfg_.UserName); !st) {
      logx::Printf("p2p: publishing the login failed: {}", st.error());
    } else if (auto saved = settings::Set(settings::kP2PPublished, base::Json(marker)); !saved) {
      logx::Printf("p2p: saving the published login failed: {}", saved.error());
    }
  }
  auto keys = c->api.ListSSHKeys(ctx, c->id.Bearer);
  if (!keys || !cfg_.SetManagedKeys) return;
  if (keys->size() > kMaxAccountKeys) {
    logx::Printf("p2p: the account lists {} keys, more than {}: the installed ones stay",
                 keys->size(), kMaxAccountKeys);
    return;
  }
  if (auto st = cfg_.SetManagedKeys(kManagedPrefix, ManagedLines(*keys)); !st) {
    logx::Printf("p2p: installing the account's keys failed: {}", st.error());
  }
}

void Account::RefreshServers() { refreshServers(life()); }

void Account::refreshServers(const base::Context& life) {
  auto c = currentClient();
  if (!c) return;
  auto devices = c->api.ListDevices(life.WithTimeout(kServerListLimit), c->id.Bearer);
  if (!devices) return;
  std::vector<Server> list;
  for (const auto& d : *devices) {
    if (d.IsSelf || d.Revoked || !d.Online || d.IsAgentHost()) continue;
    // Attaching, and the pin of its host key, need a device id.
    if (!sshserver::ParseUUID(d.ID)) {
      logx::Printf("p2p: skipped an account device: its id {} is not a device id",
                   base::Quote(d.ID.substr(0, kShownIDBytes)));
      continue;
    }
    list.push_back(Server{d.ID, d.DisplayName(), d.Capability.value_or(""), d.Online,
                          d.LastSeenAt.value_or(""), d.SSHUsername.value_or("")});
  }
  std::lock_guard lk(mu_);
  servers_ = std::move(list);
}

std::vector<Server> Account::Servers() {
  std::lock_guard lk(mu_);
  return servers_;
}

// Called by Start with taskMu_ held.
void Account::startKeySync() {
  endKeySyncLocked();
  keySyncStop_ = base::Signal();
  keySync_ = std::jthread([this, ctx = life().WithSignal(keySyncStop_)] { keySyncLoop(ctx); });
}

void Account::stopKeySync() {
  std::lock_guard task(taskMu_);
  endKeySyncLocked();
}

void Account::endKeySyncLocked() {
  keySyncStop_.Close();
  if (keySync_.joinable()) keySync_.join();
}

void Account::keySyncLoop(const base::Context& ctx) {
  do {
    syncKeys(ctx);
    refreshServers(ctx);
  } while (!ctx.SleepFor(kKeySyncPeriod));
}

}  // namespace halvorn::account
