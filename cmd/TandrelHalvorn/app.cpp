#include "app.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/detached.h"
#include "base/env.h"
#include "base/fspath.h"
#include "base/queue.h"
#include "base/stdio.h"
#include "base/tasks.h"
#include "bridge.h"
#include "chrome.h"
#include "ctlclient/ctlclient.h"
#include "host.h"
#include "logx/logx.h"
#include "modes.h"
#include "paths/paths.h"
#include "poll.h"
#include "preview.h"
#include "trayicon.h"
#include "views.h"
#include "winutil/shell/shell.h"

namespace halvorn::tray {
namespace {

using namespace std::chrono_literals;

constexpr auto kCtlTimeout = 60s;
constexpr auto kLinkTimeout = 60s;
constexpr auto kPollEvery = 4s;
constexpr int kDaemonPolls = 50;  // 50 × 200 ms for a daemon just started
constexpr auto kDaemonPollGap = 200ms;
constexpr auto kShotSettle = 3500ms;
constexpr auto kShotRefresh = 600ms;

const std::vector<std::string> kMenu{"Open Tandrel Halvorn", "Coding Agents…", "",
                                     "Quit Tandrel Halvorn"};
enum MenuItem { kOpen = 0, kAgents = 1, kQuit = 3 };

base::TaskGroup& tasks() {
  static auto* group = new base::TaskGroup;  // tasks may outlive main's return
  return *group;
}

void errorBox(const std::string& text) { winutil::MessageBox(kTitle, text, winutil::kMbIconError); }

int64_t agentsRunning(const base::Json& status) {
  auto it = status.find("agentsRunning");
  if (it == status.end() || !it->is_number()) return 0;
  return static_cast<int64_t>(it->get<double>());
}

void menuTask(base::Queue<int>& clicks) {
  while (auto item = clicks.Pop()) {
    switch (*item) {
      case kOpen:
        startTask(toggleFlyout);
        break;
      case kAgents:
        startTask(openAgents);
        break;
      case kQuit: {
        int64_t agents = agentsRunning(ctl("GET", "/halvorn/status").Map);
        if (agents > 0 &&
            winutil::MessageBox(kTitle, quitQuestion(agents),
                                winutil::kMbOkCancel | winutil::kMbIconWarning) != winutil::kIdOk) {
          break;
        }
        base::Json empty = base::Json::object();
        ctl("POST", "/halvorn/quit", &empty);
        quitTray();
        break;
      }
    }
  }
}

void pollTask() {
  std::string memory;
  for (;;) {
    CtlReply status = ctl("GET", "/halvorn/status");
    base::Json state = base::Json::object();
    if (status.Status == 200) state = ctl("GET", "/state").Map;
    TrayView view = ReadTrayView(status.Status, status.Map, state);
    bool dark = taskbarDark();
    std::string triple = PollTriple(view, dark);
    if (triple != memory) {
      SetTrayIcon(view.State, dark);
      SetTrayTooltip(view.Tooltip);
      memory = triple;
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

// The file as its bytes, mode 0644 (binary, so the output is the same on every platform).
base::Status writePreview(const std::string& file, const std::string& text) {
  namespace fs = std::filesystem;
  std::ofstream out(base::FsPath(file), std::ios::binary | std::ios::trunc);
  if (!out) return base::Failf("open {}: {}", file, std::strerror(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return base::Failf("write {}: the file was not written whole", file);
  std::error_code ec;
  fs::permissions(base::FsPath(file),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  fs::perm_options::replace, ec);
  if (ec) return base::Failf("chmod {}: {}", file, ec.message());
  return {};
}

}  // namespace

std::string defaultDataDir() {
  return paths::DataDirFor(
      [](std::string_view name) {
        return name == "TANDREL_HALVORN_DATA" ? std::string() : base::Getenv(name);
      },
      paths::Home());
}

std::string consoleExe() {
  return paths::Join({paths::Dir(paths::Executable()), paths::ExeName("tandrel-halvorn")});
}

void startTask(std::function<void()> fn) { tasks().Go(std::move(fn)); }

CtlReply ctl(const std::string& method, const std::string& path, const base::Json* body) {
  auto reply = ctlclient::JSON(
      method, path, body ? ctlclient::Body::Value(*body) : ctlclient::Body(), kCtlTimeout);
  if (reply.Err) return {0, base::Json{{"error", reply.Err->Message()}}};
  return {reply.Status, std::move(reply.Object)};
}

bool ensureDaemon() {
  if (ctlclient::Healthy()) return true;
  if (auto started = base::StartDetached({consoleExe(), "serve"}); !started) {
    errorBox("Couldn't start " + paths::ExeName("tandrel-halvorn") + ": " +
             started.error().Message());
    return false;
  }
  for (int i = 0; i < kDaemonPolls; ++i) {
    if (ctlclient::Healthy()) return true;
    std::this_thread::sleep_for(kDaemonPollGap);
  }
  return false;
}

int forwardURL(const std::string& link) {
  ensureDaemon();
  auto reply = ctlclient::JSON("POST", "/halvorn/enroll-callback",
                               ctlclient::Body::Value(base::Json{{"link", link}}), kLinkTimeout);
  if (!reply.Err && reply.Status == 200) return 0;
  std::string text = "The sign-in link couldn't be used.";
  auto error = reply.Object.find("error");
  if (error != reply.Object.end() && error->is_string() && !error->get<std::string>().empty()) {
    text = error->get<std::string>();
  } else if (reply.Err) {
    text = "Tandrel Halvorn isn't running: " + reply.Err->Message();
  }
  errorBox(text);
  return 1;
}

int runShot(const std::string& kind, const std::string& file) {
  holdFlyout(1h);
  HostPtr h;
  if (kind == "agents") {
    openAgents();
    h = agentsHost();
  } else {
    toggleFlyout();
    h = flyoutHost();
  }
  if (!alive(h)) return 1;
  std::this_thread::sleep_for(kShotSettle);
  if (kind == "flyout") {
    showFlyout();
    std::this_thread::sleep_for(kShotRefresh);
  }
  if (auto written = writeShot(h, file); !written) {
    if (!written.error().Message().empty()) base::WriteStderr(written.error().Message() + "\n");
    return 1;
  }
  return 0;
}

int runPreview(const std::string& page, const std::string& file) {
  base::Setenv("TANDREL_HALVORN_NO_BACKDROP", "1");
  UsePreviewScript(previewScript());
  auto text = renderPage(page + ".html");
  if (!text) {
    base::WriteStderr(text.error().Message() + "\n");
    return 1;
  }
  if (auto written = writePreview(file, *text); !written) {
    base::WriteStderr(written.error().Message() + "\n");
    return 1;
  }
  return 0;
}

void quitTray() {
  static std::once_flag once;
  std::call_once(once, QuitUI);
}

int trayMain(const std::vector<std::string>& args) {
  logx::Quiet();
  Mode mode = ChooseMode(args);
  switch (mode.Kind) {
    case ModeKind::Link:
      return forwardURL(mode.First);
    case ModeKind::Preview:
      return runPreview(mode.First, mode.Second);
    case ModeKind::Shot:
      if (mode.First != "flyout" && mode.First != "agents") {
        base::WriteStderr("usage: --shot flyout|agents <file.png>\n");
        return 2;
      }
      if (!InitUI()) return 1;
      // Ended straight from the task once the file is written: the windows and their browser
      // have nothing to finish, and taking them down is where WebKit aborted now and then.
      return RunUI([&]() -> int { std::_Exit(runShot(mode.First, mode.Second)); });
    case ModeKind::Tray:
      break;
  }

  if (!winutil::SingleInstance("TandrelHalvornTray")) return 0;
  std::string exe = paths::Executable();
  if (auto s = winutil::RegisterURLScheme("tandrel-agent-host", exe, kTitle); !s) {
    logx::Printf("tray: URL scheme: {}", s.error());
  }
  std::error_code ec;
  if (!std::filesystem::exists(base::FsPath(paths::Join({defaultDataDir(), "settings.json"})),
                               ec) &&
      !winutil::StartsAtLogin(kStartAtLoginName)) {
    (void)winutil::SetStartAtLogin(kStartAtLoginName, exe, true);
  }
  ensureDaemon();
  if (!InitUI()) {
    logx::Printf("tray: no display");
    base::WriteStderr("Tandrel Halvorn: no display to show the tray on\n");
    return 1;
  }
  static base::Queue<int> clicks;
  TrayCallbacks callbacks{[] { startTask(toggleFlyout); }, [](int item) { clicks.Push(item); }};
  RunTray(kMenu, std::move(callbacks), [] {
    SetTrayIcon(trayIdle, taskbarDark());
    SetTrayTooltip(kTitle);
    startTask([] { menuTask(clicks); });
    startTask(pollTask);
  });
  // The poll and menu tasks may still wait on the daemon; nothing of theirs needs finishing,
  // and ending here keeps them from running into the program's teardown.
  std::_Exit(0);
}

}  // namespace halvorn::tray
