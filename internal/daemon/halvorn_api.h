// The daemon-level verbs under /halvorn/: the tray pages, ctl and remote peers drive the daemon,
// its account, its machine link, its agents and its updates through them.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/login.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/tasks.h"
#include "base/timefmt.h"
#include "control/api.h"
#include "daemon/remote.h"
#include "sessions/sessions.h"
#include "updater/updater.h"

namespace halvorn::daemon {

// The first update check comes this long after the start, then one every kCheckEvery; each may
// take kCheckLimit.
inline constexpr std::chrono::milliseconds kFirstCheck = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kCheckEvery = std::chrono::seconds(43'200);
inline constexpr std::chrono::seconds kCheckLimit{30};
// The version the update state reports and the feed is compared with.
inline constexpr std::string_view kCurrentVersion = "1.0.1";

// The other packages' operations the verbs call; tests put stand-ins in.
struct VerbFuncs {
  using Login = std::expected<base::Json, agents::LoginError>;
  std::function<std::string(std::string_view)> agentLog;
  std::function<Login(std::string_view)> startLogin;
  std::function<Login(std::string_view, std::string_view)> submitCode;
  std::function<base::Json(std::string_view)> loginState;
  std::function<void()> scan;
  std::function<base::Json()> installState;
  std::function<base::Status(const std::vector<std::string>&)> install;
  std::function<base::Status(bool force)> stopHost;
  std::function<std::string()> hostKeyFingerprint;
  std::function<base::Result<std::string>()> clientKey;

  // The real ones.
  static VerbFuncs Real();
};

// The updater's two calls, so tests can use a feed of their own making.
struct UpdaterFuncs {
  std::function<base::Result<std::optional<updater::Release>>(const base::Context&,
                                                              std::string_view current)>
      Check;
  // Installs the release over the running version (the third argument).
  std::function<base::Status(const base::Context&, const updater::Release&, std::string_view)>
      Install;

  static UpdaterFuncs Real();
};

class HalvornAPI final : public control::Halvorn {
 public:
  using Reply = std::pair<int, base::Json>;

  // `quit` is closed by the quit verb: the daemon's QuitChannel.
  HalvornAPI(std::shared_ptr<sessions::Engine> engine, std::shared_ptr<Remote> remote,
             base::Signal quit, VerbFuncs funcs = VerbFuncs::Real(),
             UpdaterFuncs updates = UpdaterFuncs::Real());
  // Cancels an install under way and waits for it.
  ~HalvornAPI() override;
  HalvornAPI(const HalvornAPI&) = delete;
  HalvornAPI& operator=(const HalvornAPI&) = delete;

  Reply Handle(const std::string& verb, const base::Json& body) override;
  // The verbs Handle knows, in table order.
  static std::vector<std::string_view> Verbs();

  // The document of the status verb.
  base::Json status();
  // The update state: "available", "current", "installing" (an install started by
  // update-install is still running: its download, checks and start), and "version",
  // "checkedAt", "error" when known. An install's start clears "error"; its failure sets it.
  base::Json updateState();
  // One check of the feed within kCheckLimit (and `parent`), recorded for updateState.
  void checkUpdate(const base::Context& parent);
  // Checks kFirstCheck after it starts and every kCheckEvery after that until `stop` closes;
  // updateLoopEvery with other periods, for tests.
  void updateLoop(const base::Signal& stop);
  void updateLoopEvery(const base::Signal& stop, std::chrono::milliseconds first,
                       std::chrono::milliseconds every);

 private:
  using Verb = Reply (HalvornAPI::*)(const base::Json& body);
  struct VerbEntry {
    std::string_view name;
    Verb run;
  };
  static const VerbEntry kVerbs[];

  Reply quit(const base::Json& body);
  Reply statusVerb(const base::Json& body);
  Reply signin(const base::Json& body);
  Reply enroll(const base::Json& body);
  Reply enrollCallback(const base::Json& body);
  Reply signout(const base::Json& body);
  Reply servers(const base::Json& body);
  Reply attach(const base::Json& body);
  Reply detach(const base::Json& body);
  Reply windows(const base::Json& body);
  Reply approvals(const base::Json& body);
  Reply agentsLog(const base::Json& body);
  Reply newSession(const base::Json& body);
  Reply machineName(const base::Json& body);
  Reply updateCheck(const base::Json& body);
  Reply updateStatus(const base::Json& body);
  Reply updateInstall(const base::Json& body);
  Reply panehostStop(const base::Json& body);
  Reply agentsSignin(const base::Json& body);
  Reply agentsSigninCode(const base::Json& body);
  Reply agentsSigninState(const base::Json& body);
  Reply installState(const base::Json& body);
  Reply agentsInstall(const base::Json& body);

  // Fills an empty name or user of `id` from the account's server list.
  void completeAttach(const std::string& id, std::string& name, std::string& user);
  base::Json windowEntry(const sessions::Window& w, const sessions::Picture& seen);

  std::shared_ptr<sessions::Engine> engine_;
  std::shared_ptr<Remote> remote_;
  std::mutex mu_;                           // guards the next four
  std::optional<updater::Release> update_;  // the pending release
  base::SysTime checkedAt_{};               // zero before the first check
  std::string updateErr_;                   // the last check's or install's failure
  bool installing_ = false;
  base::Signal quit_;
  VerbFuncs funcs_;
  UpdaterFuncs updates_;
  base::Context installs_ = base::Context::Background().WithCancel();
  base::TaskGroup installTasks_;
};

}  // namespace halvorn::daemon
