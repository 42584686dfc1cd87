// The daemon's one account, offered to the daemon-level verbs as JSON-shaped values, and the
// dial and close-peer functions through which the machine link reaches its broker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "p2p/net/net.h"
#include "paths/paths.h"

namespace halvorn::daemon {

// What the daemon-level verbs use of the account.
class AccountAPI {
 public:
  virtual ~AccountAPI() = default;
  virtual base::Result<std::string> BeginSignIn() = 0;
  virtual base::Status CompleteHandoff(const std::string& link) = 0;
  virtual base::Status CompleteManual(const std::string& text) = 0;
  virtual void RefreshServers() = 0;
  // A JSON array of objects, each with "id", "name" and "user" among its keys.
  virtual base::Json Servers() = 0;
  virtual void SignOut() = 0;
  virtual base::Json Status() = 0;
  virtual void Stop() = 0;
};

// What a user is told of a link this machine did not start.
inline constexpr std::string_view kLinkNotStartedHere =
    "that sign-in link wasn't started here — sign in again from the menu";

class AccountAdapter final : public AccountAPI {
 public:
  explicit AccountAdapter(std::shared_ptr<account::Account> account)
      : account_(std::move(account)) {}
  base::Result<std::string> BeginSignIn() override;
  base::Status CompleteHandoff(const std::string& link) override;
  base::Status CompleteManual(const std::string& text) override;
  void RefreshServers() override;
  base::Json Servers() override;
  void SignOut() override;
  base::Json Status() override;
  // Closes the account; it is then no longer the process's current one.
  void Stop() override;

 private:
  std::shared_ptr<account::Account> account_;
};

// The value as a JSON object with the keys sorted, as a map holds them; an empty object when
// the value is no object.
template <base::Described T>
base::Json toMap(const T& value) {
  base::Json j = base::ToJson(value);
  if (!j.is_object()) return base::Json::object();
  base::SortedJson sorted = j;
  return sorted;
}

// Each server as toMap gives it, with "user" holding its SSH user name (present when empty).
base::Json serverMaps(const std::vector<account::Server>& servers);
// The ignored-link error as the user reads it; every other outcome as it is.
base::Status userFacing(base::Status st);

// With TANDREL_HALVORN_ADMIT_LOOPBACK=1 (tests, two daemons on one machine): relays admit
// exactly 127.0.0.1. Otherwise none, and the broker admits public addresses only.
std::function<bool(const std::string& ip)> loopbackAdmit(const paths::EnvLookup& env);

// Builds the account from this program's SSH port, machine name, login name, client key, key
// file and browser, keeps it as the process's current account, starts it and returns its
// adapter.
std::unique_ptr<AccountAPI> startAccount();
std::shared_ptr<account::Account> currentAccount();

// The machine link's dial: the current account's Dial, else the not-signed-in error.
base::Result<std::shared_ptr<p2p::net::Conn>> dialPeer(const base::Context& ctx,
                                                       const std::string& deviceID);
// The machine link's close-peer: the current account's ClosePeer, else nothing.
void closePeer(const std::string& deviceID);

}  // namespace halvorn::daemon
