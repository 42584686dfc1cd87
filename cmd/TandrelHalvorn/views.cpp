#include "views.h"

#include <mutex>

#include "app.h"
#include "base/context.h"
#include "bridge.h"
#include "chrome.h"
#include "logx/logx.h"
#include "winutil/shell/shell.h"

namespace halvorn::tray {
namespace {

struct HostSlot {
  std::mutex mu;  // guards host
  HostPtr host;
  // Serialises the opening of the window, so that two opens at once make one host. Never
  // taken on the UI thread.
  std::mutex opening;
  HostPtr get() {
    std::lock_guard lock(mu);
    return host;
  }
  void set(HostPtr h) {
    std::lock_guard lock(mu);
    host = std::move(h);
  }
};

HostSlot& flyoutSlot() {
  static HostSlot slot;
  return slot;
}
HostSlot& agentsSlot() {
  static HostSlot slot;
  return slot;
}

std::mutex holdMu;  // guards holdUntil
base::Clock::time_point holdUntil{};

std::mutex filesMu;  // guards pageFiles and previewText
std::optional<FileSet> pageFiles;
std::string previewText;

}  // namespace

HostOptions FlyoutOptions() { return {kTitle, 384, 600, 0, 0, true, true, 3, "flyout.html"}; }

HostOptions AgentsOptions() {
  return {"Coding Agents — Tandrel Halvorn", 820, 720, 620, 520, false, false, 2, "agents.html"};
}

HostPtr flyoutHost() { return flyoutSlot().get(); }
HostPtr agentsHost() { return agentsSlot().get(); }

void holdFlyout(std::chrono::milliseconds d) {
  std::lock_guard lock(holdMu);
  holdUntil = base::Clock::now() + d;
}

bool suppressHide() {
  std::lock_guard lock(holdMu);
  return base::Clock::now() < holdUntil;
}

void showFlyout() {
  HostPtr h = flyoutHost();
  if (!alive(h)) return;
  dispatch(h, [h] {
    placeFlyout(*h);
    show(*h, kShow);
    bringToFront(*h);
    runScript(*h, std::string(kShownScript));
  });
}

void hideFlyout() {
  HostPtr h = flyoutHost();
  if (alive(h)) dispatch(h, [h] { hide(*h); });
}

void toggleFlyout() {
  std::lock_guard serial(flyoutSlot().opening);
  HostPtr h = flyoutHost();
  if (alive(h) && visible(h)) {
    hideFlyout();
    return;
  }
  if (!alive(h)) {
    auto made = startHost(bridge(), FlyoutOptions());
    if (!made) {
      logx::Printf("tray: flyout: {}", made.error());
      winutil::MessageBox(kTitle, made.error().Message(), winutil::kMbIconError);
      return;
    }
    flyoutSlot().set(*made);
  }
  showFlyout();
}

void openAgents() {
  std::lock_guard serial(agentsSlot().opening);
  HostPtr h = agentsHost();
  if (alive(h)) {
    dispatch(h, [h] {
      show(*h, kRestore);
      bringToFront(*h);
    });
    return;
  }
  auto made = startHost(bridge(), AgentsOptions());
  if (!made) {
    winutil::MessageBox(kTitle, made.error().Message(), winutil::kMbIconError);
    return;
  }
  h = *made;
  agentsSlot().set(h);
  dispatch(h, [h] {
    show(*h, kShow);
    bringToFront(*h);
  });
}

base::Result<std::string> renderPage(std::string_view page) {
  std::lock_guard lock(filesMu);
  return RenderPage(pageFiles ? *pageFiles : WebFiles(), page, {backdropSupported(), darkMode()},
                    previewText);
}

void UsePageFiles(FileSet files) {
  std::lock_guard lock(filesMu);
  pageFiles = std::move(files);
}

void UsePreviewScript(std::string_view script) {
  std::lock_guard lock(filesMu);
  previewText = script;
}

}  // namespace halvorn::tray
