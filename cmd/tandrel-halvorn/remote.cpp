#include "remote.h"

#include "delegation/shim.h"
#include "logx/logx.h"
#include "panes/wire/socketclient.h"

namespace halvorn {

std::unique_ptr<Remote> startRemote() {
  auto r = std::make_unique<Remote>();
  r->hub = delegation::NewHub();
  if (auto st = r->hub->Start(); !st) logx::Printf("serve: delegation: {}", st.error());
  delegation::SetPaneWindowHook(paneWindow);
  return r;
}

void Remote::stop() {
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

}  // namespace halvorn
