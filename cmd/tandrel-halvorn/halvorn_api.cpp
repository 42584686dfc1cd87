#include "halvorn_api.h"

#include "agents/agents.h"
#include "base/jsonbody.h"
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

std::string stringKey(const base::Json& body, const char* key) {
  return base::bodyString(body, key).value_or("");
}

bool boolKey(const base::Json& body, const char* key, bool def) {
  return base::bodyBool(body, key).value_or(def);
}

// "link", or "url" when the link is empty.
std::string linkKey(const base::Json& body) {
  std::string link = stringKey(body, "link");
  return link.empty() ? stringKey(body, "url") : link;
}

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
  if (auto st = remote_->account->CompleteManual(linkKey(body)); !st) {
    return {400, failure(st.error().Message())};
  }
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::enrollCallback(const base::Json& body) {
  if (auto st = remote_->account->CompleteHandoff(linkKey(body)); !st) {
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
  if (boolKey(body, "refresh", false)) remote_->account->RefreshServers();
  return {200, {{"servers", remote_->account->Servers()}}};
}

void halvornAPI::completeAttach(const std::string& id, std::string& name, std::string& user) {
  if (!name.empty() && !user.empty()) return;
  base::Json list = remote_->account->Servers();
  if (!list.is_array()) return;
  for (const auto& s : list) {
    if (stringKey(s, "id") != id) continue;
    if (name.empty()) name = stringKey(s, "name");
    if (user.empty()) user = stringKey(s, "user");
  }
}

halvornAPI::Reply halvornAPI::attach(const base::Json& body) {
  std::string id = stringKey(body, "id");
  if (id.empty()) return {400, failure("id required")};
  // The id becomes a pin's name and a setting: nothing but a device id may get there.
  if (!sshserver::ParseUUID(id)) return {400, failure("id must be a device id")};
  std::string name = stringKey(body, "name");
  std::string user = stringKey(body, "user");
  completeAttach(id, name, user);
  if (auto st = remote_->linker->Attach({.ID = id, .Name = name, .User = user}); !st) {
    return {400, failure(st.error().Message())};
  }
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::detach(const base::Json& body) {
  remote_->linker->Detach(boolKey(body, "forget", true));
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::approvals(const base::Json& body) {
  std::string level = stringKey(body, "level");
  if (!level.empty()) {
    if (auto st = sessions::SetApprovals(stringKey(body, "tool"), level); !st) {
      return {400, failure(st.error().Message())};
    }
  }
  return {200, {{"approvals", sessions::Approvals()}}};
}

halvornAPI::Reply halvornAPI::agentsLog(const base::Json& body) {
  std::string tool = stringKey(body, "tool");
  return {200, {{"tool", tool}, {"log", funcs_.agentLog(tool)}}};
}

halvornAPI::Reply halvornAPI::newSession(const base::Json& body) {
  auto started = engine_->Start(base::bodyStringOr(body, "tool", "claude"), stringKey(body, "cwd"),
                                "", "", {}, {});
  if (!started) return control::sessErr(started.error());
  return {200, {{"ok", true}, {"id", started->ID}, {"window", started->Window}}};
}

halvornAPI::Reply halvornAPI::machineName(const base::Json& body) {
  if (auto name = base::bodyString(body, "name")) control::SetMachineName(*name);
  return {200, {{"name", control::MachineName()}}};
}

halvornAPI::Reply halvornAPI::panehostStop(const base::Json& body) {
  if (auto st = funcs_.stopHost(boolKey(body, "force", false)); !st) {
    return {409, failure(st.error().Message())};
  }
  return {200, ok()};
}

halvornAPI::Reply halvornAPI::agentsSignin(const base::Json& body) {
  auto state = funcs_.startLogin(stringKey(body, "tool"));
  if (!state) return {400, failure(state.error().Message)};
  return {200, std::move(*state)};
}

halvornAPI::Reply halvornAPI::agentsSigninCode(const base::Json& body) {
  auto state = funcs_.submitCode(stringKey(body, "tool"), stringKey(body, "code"));
  if (!state) return {400, failure(state.error().Message)};
  return {200, std::move(*state)};
}

halvornAPI::Reply halvornAPI::agentsSigninState(const base::Json& body) {
  return {200, funcs_.loginState(stringKey(body, "tool"))};
}

halvornAPI::Reply halvornAPI::installState(const base::Json& body) {
  if (boolKey(body, "rescan", false)) funcs_.scan();
  return {200, funcs_.installState()};
}

halvornAPI::Reply halvornAPI::agentsInstall(const base::Json& body) {
  std::vector<std::string> ids;
  if (const base::Json* list = base::bodyArray(body, "ids")) {
    for (const auto& v : *list) {
      if (v.is_string()) ids.push_back(v.get<std::string>());
    }
  }
  if (auto id = base::bodyString(body, "id")) ids.push_back(*id);
  if (auto st = funcs_.install(ids); !st) return {400, failure(st.error().Message())};
  return {200, ok()};
}

}  // namespace halvorn
