// Update checks, their state, and installing the pending release.
#include "base/env.h"
#include "daemon/halvorn_api.h"
#include "logx/logx.h"

namespace halvorn::daemon {
namespace {

// Names the public half of a key to check installers against in place of the release key, so
// that tests of the whole daemon sign with a throw-away one (ed25519 installers only; Windows'
// Authenticode check does not read it). Whoever sets the daemon's environment can run code as
// its user anyway; a feed cannot set it.
constexpr std::string_view kReleaseKeyVariable = "TANDREL_HALVORN_RELEASE_KEY";

updater::Options installOptions() {
  updater::Options options;
  options.releaseKey = base::Getenv(kReleaseKeyVariable);
  if (!options.releaseKey.empty()) {
    logx::Printf("update: {} is set: installers are checked against its key", kReleaseKeyVariable);
  }
  return options;
}

}  // namespace

UpdaterFuncs UpdaterFuncs::Real() {
  return {
      .Check = [](const base::Context& ctx,
                  std::string_view current) { return updater::Check(ctx, current); },
      .Install =
          [options = installOptions()](const base::Context& ctx, const updater::Release& r,
                                       std::string_view current) {
            return updater::Install(ctx, r, current, options);
          },
  };
}

base::Json HalvornAPI::updateState() {
  std::lock_guard lk(mu_);
  base::Json st = {{"available", update_.has_value()},
                   {"current", kCurrentVersion},
                   {"installing", installing_}};
  if (update_) st["version"] = update_->Version;
  if (checkedAt_ != base::SysTime{}) {
    st["checkedAt"] =
        std::chrono::duration_cast<std::chrono::seconds>(checkedAt_.time_since_epoch()).count();
  }
  if (!updateErr_.empty()) st["error"] = updateErr_;
  return st;
}

void HalvornAPI::checkUpdate(const base::Context& parent) {
  auto found = updates_.Check(parent.WithTimeout(kCheckLimit), kCurrentVersion);
  std::lock_guard lk(mu_);
  checkedAt_ = std::chrono::system_clock::now();
  updateErr_.clear();
  if (!found) {
    // The release found before stays on offer.
    updateErr_ = found.error().Message();
    logx::Printf("update: check failed: {}", found.error());
  } else {
    update_ = *found;
  }
  if (update_)
    logx::Printf("update: {} is available (this is {})", update_->Version, kCurrentVersion);
}

void HalvornAPI::updateLoop(const base::Signal& stop) {
  updateLoopEvery(stop, kFirstCheck, kCheckEvery);
}

void HalvornAPI::updateLoopEvery(const base::Signal& stop, std::chrono::milliseconds first,
                                 std::chrono::milliseconds every) {
  // A check under way when the daemon stops ends with it.
  base::Context ctx = base::Context::Background().WithSignal(stop);
  for (auto wait = first; !stop.WaitFor(wait); wait = every) checkUpdate(ctx);
}

HalvornAPI::Reply HalvornAPI::updateCheck(const base::Json&) {
  checkUpdate(base::Context::Background());
  return {200, updateState()};
}

HalvornAPI::Reply HalvornAPI::updateStatus(const base::Json&) { return {200, updateState()}; }

// The download may outlast any caller's patience, so it runs on a task of its own; its failure
// shows in the update state.
HalvornAPI::Reply HalvornAPI::updateInstall(const base::Json&) {
  updater::Release release;
  {
    std::lock_guard lk(mu_);
    if (!update_) return {409, {{"error", "no update available"}}};
    if (installing_) return {409, {{"error", "an update is already being installed"}}};
    installing_ = true;
    // What the flyout shows once the install ends is then the install's own failure.
    updateErr_.clear();
    release = *update_;
  }
  logx::Printf("update: installing {}", release.Version);
  installTasks_.Go([this, release] {
    auto st = updates_.Install(installs_, release, kCurrentVersion);
    std::lock_guard lk(mu_);
    installing_ = false;
    if (!st) {
      updateErr_ = st.error().Message();
      logx::Printf("update: install failed: {}", st.error());
    }
  });
  return {200, {{"ok", true}, {"version", release.Version}}};
}

}  // namespace halvorn::daemon
