// Stand-ins for what the verbs call: an account, a machine link, the agents, the pane host's
// stop and an updater, each recording what reached it. No test framework needed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/halvorn_api.h"

namespace halvorn::daemon::testing {

// Every call to the fakes, in order, as "what argument".
struct CallLog {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string c) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(calls, {});
  }
};

class FakeAccount final : public AccountAPI {
 public:
  explicit FakeAccount(CallLog& log) : log_(log) {}
  base::Result<std::string> BeginSignIn() override {
    log_.add("signin");
    if (failWith) return base::Fail(base::Error(*failWith));
    return std::string("https://account.example/app/enroll?state=S");
  }
  base::Status CompleteHandoff(const std::string& link) override {
    log_.add("handoff " + link);
    if (failWith) return base::Fail(base::Error(*failWith));
    return {};
  }
  base::Status CompleteManual(const std::string& text) override {
    log_.add("manual " + text);
    if (failWith) return base::Fail(base::Error(*failWith));
    return {};
  }
  void RefreshServers() override { log_.add("refresh"); }
  base::Json Servers() override {
    log_.add("servers");
    return servers;
  }
  void SignOut() override { log_.add("signout"); }
  base::Json Status() override { return {{"signedIn", false}, {"serving", false}}; }
  void Stop() override { log_.add("stop"); }

  std::optional<std::string> failWith;
  base::Json servers = base::Json::array();

 private:
  CallLog& log_;
};

class FakeLink final : public LinkAPI {
 public:
  explicit FakeLink(CallLog& log) : log_(log) {}
  void Resume() override { log_.add("resume"); }
  base::Status Attach(const machinelink::Target& t) override {
    log_.add("attach " + t.ID + "|" + t.Name + "|" + t.User);
    if (failWith) return base::Fail(base::Error(*failWith));
    return {};
  }
  void Detach(bool forget) override { log_.add(forget ? "detach forget" : "detach keep"); }
  machinelink::Status Status() const override { return status; }

  std::optional<std::string> failWith;
  machinelink::Status status;

 private:
  CallLog& log_;
};

// A feed answered from a script: each check takes the next answer (the last one repeats);
// installs block while `holdInstall` is set, then answer `installResult`.
struct FakeUpdater {
  using Answer = base::Result<std::optional<updater::Release>>;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Answer> answers{std::optional<updater::Release>{}};
  size_t next = 0;
  int checks = 0;
  std::vector<std::string> installed;      // versions, in order
  std::vector<std::string> installedOver;  // the running version each was installed over
  bool holdInstall = false;
  bool installEnded = false;
  base::Status installResult;
  std::optional<base::Context> lastCheck;
  // When set, a check waits until its context ends and answers its error.
  bool blockCheck = false;

  UpdaterFuncs funcs() {
    return {
        .Check = [this](const base::Context& ctx, std::string_view) -> Answer {
          std::unique_lock lk(mu);
          lastCheck = ctx;
          ++checks;
          changed.notify_all();
          if (blockCheck) {
            lk.unlock();
            while (!ctx.SleepFor(std::chrono::hours(1))) {
            }
            return base::Fail(*ctx.Err());
          }
          Answer a = answers[std::min(next, answers.size() - 1)];
          ++next;
          return a;
        },
        .Install = [this](const base::Context&, const updater::Release& r,
                          std::string_view current) -> base::Status {
          std::unique_lock lk(mu);
          installed.push_back(r.Version);
          installedOver.emplace_back(current);
          changed.notify_all();
          changed.wait(lk, [&] { return !holdInstall; });
          installEnded = true;
          changed.notify_all();
          return installResult;
        },
    };
  }
  void release() {
    std::lock_guard lk(mu);
    holdInstall = false;
    changed.notify_all();
  }
  void waitInstallEnded() {
    std::unique_lock lk(mu);
    changed.wait(lk, [&] { return installEnded; });
  }
};

inline updater::Release releaseOf(const std::string& version) {
  return {version, "https://dl.example/setup.exe", std::string(64, 'a')};
}

// The agents' and the pane host's operations and the key lines, answering from the fields.
struct FakeFuncs {
  explicit FakeFuncs(CallLog& log) : calls(log) {}
  CallLog& calls;
  std::optional<agents::LoginError> loginError;
  std::optional<std::string> installError;
  std::optional<std::string> stopHostError;
  std::optional<std::string> clientKey = std::string("ssh-ed25519 AAAA tandrel-agent-host");

  VerbFuncs funcs() {
    VerbFuncs f;
    f.agentLog = [this](std::string_view tool) {
      calls.add("log " + std::string(tool));
      return std::string("line\n");
    };
    f.startLogin = [this](std::string_view tool) -> VerbFuncs::Login {
      calls.add("login " + std::string(tool));
      if (loginError) return std::unexpected(*loginError);
      return base::Json{{"tool", tool}, {"phase", "starting"}};
    };
    f.submitCode = [this](std::string_view tool, std::string_view code) -> VerbFuncs::Login {
      calls.add("code " + std::string(tool) + " " + std::string(code));
      if (loginError) return std::unexpected(*loginError);
      return base::Json{{"tool", tool}, {"phase", "waiting"}};
    };
    f.loginState = [this](std::string_view tool) {
      calls.add("login-state " + std::string(tool));
      return base::Json{{"tool", tool}, {"phase", "idle"}};
    };
    f.scan = [this] { calls.add("scan"); };
    f.installState = [this] {
      calls.add("install-state");
      return base::Json{{"agents", base::Json::array()}, {"busy", false}};
    };
    f.install = [this](const std::vector<std::string>& ids) -> base::Status {
      std::string line = "install";
      for (const auto& id : ids) line += " [" + id + "]";
      calls.add(line);
      if (installError) return base::Fail(base::Error(*installError));
      return {};
    };
    f.stopHost = [this](bool force) -> base::Status {
      calls.add(force ? "stop-host force" : "stop-host");
      if (stopHostError) return base::Fail(base::Error(*stopHostError));
      return {};
    };
    f.hostKeyFingerprint = [] {
      return std::string("256 SHA256:abc tandrel-kelm-remote (ED25519)");
    };
    f.clientKey = [this]() -> base::Result<std::string> {
      if (!clientKey) return base::Fail(base::Error("no key"));
      return *clientKey;
    };
    return f;
  }
};

}  // namespace halvorn::daemon::testing
