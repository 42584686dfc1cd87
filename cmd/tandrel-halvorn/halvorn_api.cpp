#include "halvorn_api.h"

#include "agents/agents.h"
#include "base/record.h"
#include "halvorn_bodies.h"
#include "panes/life/lifecycle.h"
#include "sessions/approvals.h"
#include "sshdial/sshdial.h"
#include "sshserver/sshserver.h"
#include "sshserver/verbs/verbs.h"

namespace halvorn {
namespace {

// Shorter or longer paths are never looked up.
constexpr size_t kShortestVerb = 4;
constexpr size_t kLongestVerb = 19;

base::Json failure(const std::string& text) { return {{"error", text}}; }

base::Json ok() { return {{"ok", true}}; }

}  // namespace

verbFuncs verbFuncs::Real() {
  verbFuncs f;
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

const halvornAPI::VerbEntry halvornAPI::kVerbs[] = {
    {"quit", &halvornAPI::quit},
    {"status", &halvornAPI::statusVerb},
    {"signin", &halvornAPI::signin},
    {"enroll", &halvornAPI::enroll},
    {"enroll-callback", &halvornAPI::enrollCallback},
    {"signout", &halvornAPI::signout},
    {"servers", &halvornAPI::servers},
    {"attach", &halvornAPI::attach},
    {"detach", &halvornAPI::detach},
    {"windows", &halvornAPI::windows},
    {"approvals", &halvornAPI::approvals},
    {"agents/log", &halvornAPI::agentsLog},
    {"new-session", &halvornAPI::newSession},
    {"machine-name", &halvornAPI::machineName},
    {"update-check", &halvornAPI::updateCheck},
    {"update-status", &halvornAPI::updateStatus},
    {"update-install", &halvornAPI::updateInstall},
    {"panehost-stop", &halvornAPI::panehostStop},
    {"agents/signin", &halvornAPI::agentsSignin},
    {"agents/signin-code", &halvornAPI::agentsSigninCode},
    {"agents/signin-state", &halvornAPI::agentsSigninState},
    {"install-state", &halvornAPI::installState},
    {"agents/install", &halvornAPI::agentsInstall},
};

std::vector<std::string_view> halvornAPI::Verbs() {
  std::vector<std::string_view> names;
  for (const auto& v : halvornAPI::kVerbs) names.push_back(v.name);
  return names;
}

halvornAPI::halvornAPI(std::shared_ptr<sessions::Engine> engine, std::shared_ptr<Remote> remote,
                       base::Signal quit, verbFuncs funcs, updaterFuncs updates)
    : engine_(std::move(engine)),
      remote_(std::move(remote)),
      quit_(std::move(quit)),
      funcs_(std::move(funcs)),
      updates_(std::move(updates)) {}

halvornAPI::~halvornAPI() {
  installs_.Cancel();
  installTasks_.Wait();
}

halvornAPI::Reply halvornAPI::Handle(const std::string& verb, const base::Json& body) {
  if (verb.size() >= kShortestVerb && verb.size() <= kLongestVerb) {
    for (const auto& v : kVerbs) {
      if (v.name == verb) return (this->*v.run)(body);
    }
  }
  return {404, failure("unknown halvorn verb " + verb)};
}

halvornAPI::Reply halvornAPI::quit(const base::Json&) {
  quit_.Close();
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::statusVerb(const base::Json&) { return {200, status()}; }

halvornAPI::Reply halvornAPI::signin(const base::Json&) {
  auto url = remote_->account->BeginSignIn();
  if (!url) return {400, failure(url.error().Message())};
  return {200, {{"ok", true}, {"url", *url}}};
}

halvornAPI::Reply halvornAPI::enroll(const base::Json& body) {
  if (auto st = remote_->account->CompleteManual(base::ReadLenient<LinkBody>(body).Target()); !st) {
    return {400, failure(st.error().Message())};
  }
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::enrollCallback(const base::Json& body) {
  if (auto st = remote_->account->CompleteHandoff(base::ReadLenient<LinkBody>(body).Target());
      !st) {
    return {400, failure(st.error().Message())};
  }
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::signout(const base::Json&) {
  remote_->account->SignOut();
  remote_->linker->Detach(true);
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::servers(const base::Json& body) {
  if (base::ReadLenient<ServersBody>(body).Refresh) remote_->account->RefreshServers();
  return {200, {{"servers", remote_->account->Servers()}}};
}

void halvornAPI::completeAttach(const std::string& id, std::string& name, std::string& user) {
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

halvornAPI::Reply halvornAPI::attach(const base::Json& body) {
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

halvornAPI::Reply halvornAPI::detach(const base::Json& body) {
  remote_->linker->Detach(base::ReadLenient<DetachBody>(body).Forget);
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::approvals(const base::Json& body) {
  const auto b = base::ReadLenient<ApprovalsBody>(body);
  if (!b.Level.empty()) {
    if (auto st = sessions::SetApprovals(b.Tool, b.Level); !st) {
      return {400, failure(st.error().Message())};
    }
  }
  return {200, {{"approvals", sessions::Approvals()}}};
}

halvornAPI::Reply halvornAPI::agentsLog(const base::Json& body) {
  const auto b = base::ReadLenient<ToolBody>(body);
  return {200, {{"tool", b.Tool}, {"log", funcs_.agentLog(b.Tool)}}};
}

halvornAPI::Reply halvornAPI::newSession(const base::Json& body) {
  const auto b = base::ReadLenient<NewSessionBody>(body);
  auto started = engine_->Start(b.Tool, b.Cwd, "", "", {}, {});
  if (!started) return control::sessErr(started.error());
  return {200, {{"ok", true}, {"id", started->ID}, {"window", started->Window}}};
}

halvornAPI::Reply halvornAPI::machineName(const base::Json& body) {
  if (auto name = base::ReadLenient<MachineNameBody>(body).Name) control::SetMachineName(*name);
  return {200, {{"name", control::MachineName()}}};
}

halvornAPI::Reply halvornAPI::panehostStop(const base::Json& body) {
  if (auto st = funcs_.stopHost(base::ReadLenient<StopHostBody>(body).Force); !st) {
    return {409, failure(st.error().Message())};
  }
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::agentsSignin(const base::Json& body) {
  auto state = funcs_.startLogin(base::ReadLenient<ToolBody>(body).Tool);
  if (!state) return {400, failure(state.error().Message)};
  return {200, std::move(*state)};
}

halvornAPI::Reply halvornAPI::agentsSigninCode(const base::Json& body) {
  const auto b = base::ReadLenient<SigninCodeBody>(body);
  auto state = funcs_.submitCode(b.Tool, b.Code);
  if (!state) return {400, failure(state.error().Message)};
  return {200, std::move(*state)};
}

halvornAPI::Reply halvornAPI::agentsSigninState(const base::Json& body) {
  return {200, funcs_.loginState(base::ReadLenient<ToolBody>(body).Tool)};
}

halvornAPI::Reply halvornAPI::installState(const base::Json& body) {
  if (base::ReadLenient<InstallStateBody>(body).Rescan) funcs_.scan();
  return {200, funcs_.installState()};
}

halvornAPI::Reply halvornAPI::agentsInstall(const base::Json& body) {
  if (auto st = funcs_.install(base::ReadLenient<InstallBody>(body).All()); !st)
    return {400, failure(st.error().Message())};
  return {200, ok()};
}

}  // namespace halvorn
