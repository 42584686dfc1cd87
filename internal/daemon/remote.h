// The daemon's remote services: started in a fixed order once the control socket listens, and
// stopped in the reverse of that order at shutdown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "control/api.h"
#include "daemon/account_adapter.h"
#include "daemon/link_adapter.h"
#include "delegation/hub.h"
#include "panes/client.h"
#include "sessions/sessions.h"
#include "sshserver/sshserver.h"

namespace halvorn::daemon {

struct Remote {
  // The key routes' operations, on the SSH server's key file whether or not the server runs.
  std::shared_ptr<control::Keys> keys;
  // Always made, even when it failed to listen: offers can still be parked with it.
  std::unique_ptr<delegation::Hub> hub;
  // None when the SSH server failed to start; sshErr then says why.
  std::unique_ptr<sshserver::Server> ssh;
  std::string sshErr;
  // Resumes the saved target at start; dials through the account's broker.
  std::unique_ptr<LinkAPI> linker;
  std::unique_ptr<AccountAPI> account;

  // Shuts the services down: the account, the link (keeping its saved target), the SSH server,
  // then the hub.
  void stop();
};

// Starts every remote service; a service that fails is logged and the next still starts.
// Nothing here waits on the network: the account and the link reach out on tasks of their own.
std::unique_ptr<Remote> startRemote(std::shared_ptr<sessions::Engine> engine);

// The index of the window whose pane id is `paneID` ("%3"), hidden windows included, on the
// pane host; paneWindowOn asks the host that `connect` reaches.
base::Result<int> paneWindow(const std::string& paneID);
base::Result<int> paneWindowOn(
    const std::function<base::Result<std::unique_ptr<panes::Client>>()>& connect,
    const std::string& paneID);

}  // namespace halvorn::daemon
