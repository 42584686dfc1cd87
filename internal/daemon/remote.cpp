#include "daemon/remote.h"

#include "daemon/remote_keys.h"
#include "delegation/shim.h"
#include "logx/logx.h"
#include "panes/wire/socketclient.h"
#include "paths/paths.h"
#include "settings/settings.h"

namespace halvorn::daemon {

std::unique_ptr<Remote> startRemote(std::shared_ptr<sessions::Engine> engine) {
  auto r = std::make_unique<Remote>();
  r->keys = std::make_shared<KeyFuncs>();
  r->hub = delegation::NewHub();
  if (auto st = r->hub->Start(); !st) logx::Printf("serve: delegation: {}", st.error());
  delegation::SetPaneWindowHook(paneWindow);
  auto ssh = sshserver::Start({.Port = settings::SSHPortValue(),
                               .User = userName(),
                               .ControlSocket = paths::ControlSocket(),
                               .Hub = r->hub.get(),
                               .Panes = panes::Connect});
  if (ssh) {
    r->ssh = std::move(*ssh);
    logx::Printf("serve: ssh on {}", r->ssh->Addr());
  } else {
    r->sshErr = ssh.error().Message();
    logx::Printf("serve: ssh: {}", ssh.error());
  }
  r->account = startAccount();
  machinelink::Config link;
  link.Dial = dialPeer;
  link.MachineName = control::MachineName;
  link.HostID = [engine] { return engine->HostID; };
  link.ControlSocket = paths::ControlSocket();
  link.Hub = r->hub.get();
  link.ClosePeer = closePeer;
  r->linker = std::make_unique<LinkAdapter>(std::move(link));
  r->linker->Resume();
  return r;
}

void Remote::stop() {
  if (account) account->Stop();
  if (linker) linker->Detach(false);
  if (ssh) ssh->Close();
  if (hub) (void)hub->Close();
}

base::Result<int> paneWindow(const std::string& paneID) {
  return paneWindowOn(panes::Connect, paneID);
}

base::Result<int> paneWindowOn(
    const std::function<base::Result<std::unique_ptr<panes::Client>>()>& connect,
    const std::string& paneID) {
  auto client = connect();
  if (!client) return base::Fail(client.error());
  auto windows = (*client)->List(true);
  (void)(*client)->Close();
  if (!windows) return base::Fail(windows.error());
  for (const auto& w : *windows) {
    if (w.PaneID == paneID) return static_cast<int>(w.Index);
  }
  return base::Failf("no window has pane {}", paneID);
}

}  // namespace halvorn::daemon
