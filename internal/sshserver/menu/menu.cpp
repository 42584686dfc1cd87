#include "sshserver/menu/menu.h"

#include <algorithm>

#include "sshserver/menu/attach.h"
#include "sshserver/menu/input.h"
#include "sshserver/menu/keys.h"
#include "sshserver/menu/screen.h"

namespace halvorn::sshserver {
namespace {

// The pane-host client and the input reader of one menu, let go of on every way out.
struct MenuRun {
  std::unique_ptr<panes::Client> client;
  std::shared_ptr<InputQueue> in;
  ~MenuRun() {
    (void)client->Close();
    in->Stop();
  }
};

}  // namespace

int runMenu(const std::shared_ptr<MenuSession>& s, const PanesConnector& panes,
            const std::string& hostName) {
  return runMenu(s, panes, hostName, MenuOptions{});
}

int runMenu(const std::shared_ptr<MenuSession>& session, const PanesConnector& panes,
            const std::string& hostName, const MenuOptions& opts) {
  MenuSession& s = *session;
  // A write that fails means the channel is gone; its input ends too, and that ends the menu.
  auto write = [&](std::string_view text) { (void)s.WriteOutput(text); };
  if (!panes) {
    write("Tandrel Halvorn: no agent windows here.\r\n");
    return 1;
  }
  auto connected = panes();
  if (!connected) {
    write("Tandrel Halvorn: the pane host isn't running (" + sanitize(connected.error().Message()) +
          ").\r\n");
    return 1;
  }
  MenuRun run{std::move(*connected), menuInput(session)};

  int sel = 0;
  std::string notice;
  for (;;) {
    auto windows = run.client->List(false);
    if (!windows) {
      write(std::string(kResetSequence) +
            "Tandrel Halvorn: " + sanitize(windows.error().Message()) + "\r\n");
      return 1;
    }
    sel = std::clamp(sel, 0, std::max(static_cast<int>(windows->size()) - 1, 0));
    write(renderMenu(hostName, *windows, sel, notice));

    auto deadline = base::Clock::now() + opts.redraw;
    InputQueue::Item item = run.in->Pop(deadline);
    while (item.event == InputQueue::Event::woken) item = run.in->Pop(deadline);
    if (item.event == InputQueue::Event::ended) return 0;
    notice.clear();
    if (item.event == InputQueue::Event::timeout) continue;

    MenuKeys k = ApplyKeys(item.chunk, *windows, sel);
    sel = k.sel;
    if (k.quit) {
      write(kResetSequence);
      return 0;
    }
    if (!k.chosen) continue;
    AttachResult r = attach(s, *run.client, *k.chosen, *run.in);
    write(kResetSequence);
    if (r.over) return 0;
    notice = r.notice;
  }
}

}  // namespace halvorn::sshserver
