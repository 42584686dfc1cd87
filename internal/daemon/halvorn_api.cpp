#include "daemon/halvorn_api.h"

#include "agents/agents.h"
#include "base/record.h"
#include "daemon/halvorn_bodies.h"
#include "panes/life/lifecycle.h"
#include "sessions/approvals.h"
#include "sshdial/sshdial.h"
#include "sshserver/sshserver.h"
#include "sshserver/verbs/verbs.h"

namespace halvorn::daemon {
namespace {

// Shorter or longer paths are never looked up.
constexpr size_t kShortestVerb = 4;
constexpr size_t kLongestVerb = 19;

base::Json failure(const std::string& text) { return {{"error", text}}; }

base::Json ok() { return {{"ok", true}}; }

}  // namespace

VerbFuncs VerbFuncs::Real() {
  VerbFuncs f;
  f.agentLog = agents::Log;
  f.startLogin = agents::StartLogin;
  f.submitCode = agents::SubmitCode;
  f.loginState = agents::LoginState;
  f.scan = [] { (void)agents::Scan(); };
  f.installState = agents::InstallState;
  f.install = agents::Install;
  f.stopHost = panes::StopHost;
  f.hostKeyFingerprint = sshserver::HostKeyFingerprint;
  f.clientKey = sshdial::ClientPublicKeyLine;
  return f;
}

const HalvornAPI::VerbEntry HalvornAPI::kVerbs[] = {
    {"quit", &HalvornAPI::quit},
    {"status", &HalvornAPI::statusVerb},
    {"signin", &HalvornAPI::signin},
    {"enroll", &HalvornAPI::enroll},
    {"enroll-callback", &HalvornAPI::enrollCallback},
    {"signout", &HalvornAPI::signout},
    {"servers", &HalvornAPI::servers},
    {"attach", &HalvornAPI::attach},
    {"detach", &HalvornAPI::detach},
    {"windows", &HalvornAPI::windows},
    {"approvals", &HalvornAPI::approvals},
    {"agents/log", &HalvornAPI::agentsLog},
    {"new-session", &HalvornAPI::newSession},
    {"machine-name", &HalvornAPI::machineName},
    {"update-check", &HalvornAPI::updateCheck},
    {"update-status", &HalvornAPI::updateStatus},
    {"update-install", &HalvornAPI::updateInstall},
    {"panehost-stop", &HalvornAPI::panehostStop},
    {"agents/signin", &HalvornAPI::agentsSignin},
    {"agents/signin-code", &HalvornAPI::agentsSigninCode},
    {"agents/signin-state", &HalvornAPI::agentsSigninState},
    {"install-state", &HalvornAPI::installState},
    {"agents/install", &HalvornAPI::agentsInstall},
};

std::vector<std::string_view> HalvornAPI::Verbs() {
  std::vector<std::string_view> names;
  for (const auto& v : HalvornAPI::kVerbs) names.push_back(v.name);
  return names;
}

HalvornAPI::HalvornAPI(std::shared_ptr<sessions::Engine> engine, std::shared_ptr<Remote> remote,
                       base::Signal quit, VerbFuncs funcs, UpdaterFuncs updates)
    : engine_(std::move(engine)),
      remote_(std::move(remote)),
      quit_(std::move(quit)),
      funcs_(std::move(funcs)),
      updates_(std::move(updates)) {}

HalvornAPI::~HalvornAPI() {
  installs_.Cancel();
  installTasks_.Wait();
}

HalvornAPI::Reply HalvornAPI::Handle(const std::string& verb, const base::Json& body) {
  if (verb.size() >= kShortestVerb && verb.size() <= kLongestVerb) {
    for (const auto& v : kVerbs) {
      if (v.name == verb) return (this->*v.run)(body);
    }
  }
  return {404, failure("unknown halvorn verb " + verb)};
}

HalvornAPI::Reply HalvornAPI::quit(const base::Json&) {
  quit_.Close();
  return {200, ok()};
}

HalvornAPI::Reply HalvornAPI::statusVerb(const base::Json&) { return {200, status()}; }

HalvornAPI::Reply HalvornAPI::signin(const base::Json&) {
  auto url = remote_->account->BeginSignIn();
  if (!url) return {400, failure(url.error().Message())};
  return {200, {{"ok", true}, {"url", *url}}};
}

HalvornAPI::Reply HalvornAPI::enroll(const base::Json& body) {
  if (auto st = remote_->account->CompleteManual(base::ReadLenient<LinkBody>(body).Target()); !st) {
    return {400, failure(st.error().Message())};
  }
  return {200, ok()};
}

HalvornAPI::Reply HalvornAPI::enrollCallback(const base::Json& body) {
  if (auto st = remote_->account->CompleteHandoff(base::ReadLenient<LinkBody>(body).Target());
      !st) {
    return {400, failure(st.error().Message())};
  }
  return {200, ok()};
}

HalvornAPI::Reply HalvornAPI::signout(const base::Json&) {
  remote_->account->SignOut();
  remote_->linker->Detach(true);
  return {200, ok()};
}

HalvornAPI::Reply HalvornAPI::servers(const base::Json& body) {
  if (base::ReadLenient<ServersBody>(body).Refresh) remote_->account->RefreshServers();
  return {200, {{"servers", remote_->account->Servers()}}};
}

void HalvornAPI::completeAttach(const std::string& id, std::string& name, std::string& user) {
  if (!name.empty() && !user.empty()) return;
  base::Json list = remote_->account->Servers();
  if (!list.is_array()) return;
  for (const auto& s : list) {
    auto entry = base::ReadLenient<DeviceBody>(s);
    if (entry.ID != id) continue;
    if (name.empty()) name = std::move(entry.Name);
    if (user.empty()) user = std::move(entry.User);
  }
}

HalvornAPI::Reply HalvornAPI::attach(const base::Json& body) {
  auto b = base::ReadLenient<DeviceBody>(body);
  if (b.ID.empty()) return {400, failure("id required")};
  // The id becomes a pin's name and a setting: nothing but a device id may get there.
  if (!sshserver::ParseUUID(b.ID)) return {400, failure("id must be a device id")};
  completeAttach(b.ID, b.Name, b.User);
  if (auto st = remote_->linker->Attach({.ID = b.ID, .Name = b.Name, .User = b.User}); !st) {
    return {400, failure(st.error().Message())};
  }
  return {200, ok()};
}

HalvornAPI::Reply HalvornAPI::detach(const base::Json& body) {
  remote_->linker->Detach(base::ReadLenient<DetachBody>(body).Forget);
  return {200, ok()};
}

HalvornAPI::Reply HalvornAPI::approvals(const base::Json& body) {
  const auto b = base::ReadLenient<ApprovalsBody>(body);
  if (!b.Level.empty()) {
    if (auto st = sessions::SetApprovals(b.Tool, b.Level); !st) {
      return {400, failure(st.error().Message())};
    }
  }
  return {200, {{"approvals", sessions::Approvals()}}};
}

HalvornAPI::Reply HalvornAPI::agentsLog(const base::Json& body) {
  const auto b = base::ReadLenient<ToolBody>(body);
  return {200, {{"tool", b.Tool}, {"log", funcs_.agentLog(b.Tool)}}};
}

HalvornAPI::Reply HalvornAPI::newSession(const base::Json& body) {
  const auto b = base::ReadLenient<NewSessionBody>(body);
  auto started = engine_->Start({.Tool = b.Tool, .Cwd = b.Cwd});
  if (!started) return control::sessErr(started.error());
  return {200, {{"ok", true}, {"id", started->ID}, {"window", started->Window}}};
}

HalvornAPI::Reply HalvornAPI::machineName(const base::Json& body) {
  if (auto name = base::ReadLenient<MachineNameBody>(body).Name) control::SetMachineName(*name);
  return {200, {{"name", control::MachineName()}}};
}

HalvornAPI::Reply HalvornAPI::panehostStop(const base::Json& body) {
  if (auto st = funcs_.stopHost(base::ReadLenient<StopHostBody>(body).Force); !st) {
    return {409, failure(st.error().Message())};
  }
  return {200, ok()};
}

HalvornAPI::Reply HalvornAPI::agentsSignin(const base::Json& body) {
  auto state = funcs_.startLogin(base::ReadLenient<ToolBody>(body).Tool);
  if (!state) return {400, failure(state.error().Message)};
  return {200, std::move(*state)};
}

HalvornAPI::Reply HalvornAPI::agentsSigninCode(const base::Json& body) {
  const auto b = base::ReadLenient<SigninCodeBody>(body);
  auto state = funcs_.submitCode(b.Tool, b.Code);
  if (!state) return {400, failure(state.error().Message)};
  return {200, std::move(*state)};
}

HalvornAPI::Reply HalvornAPI::agentsSigninState(const base::Json& body) {
  return {200, funcs_.loginState(base::ReadLenient<ToolBody>(body).Tool)};
}

HalvornAPI::Reply HalvornAPI::installState(const base::Json& body) {
  if (base::ReadLenient<InstallStateBody>(body).Rescan) funcs_.scan();
  return {200, funcs_.installState()};
}

HalvornAPI::Reply HalvornAPI::agentsInstall(const base::Json& body) {
  if (auto st = funcs_.install(base::ReadLenient<InstallBody>(body).All()); !st)
    return {400, failure(st.error().Message())};
  return {200, ok()};
}

}  // namespace halvorn::daemon
