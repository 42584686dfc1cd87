#include "agents/login.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "agents/agents.h"
#include "agents/login_watch.h"
#include "base/context.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "hostexec/hostexec.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn::agents {
namespace {

// A link of up to this many characters stays on one screen line.
constexpr int64_t kWindowCols = 4000;
constexpr int64_t kWindowRows = 50;
// A code is a line the user copied; anything this long is not one.
constexpr size_t kMaxCodeBytes = 4096;

constexpr std::string_view kStarting = "starting";
constexpr std::string_view kWaiting = "waiting";

struct SignInCommand {
  std::vector<std::string> args;
  bool needsPaste = false;
};

std::expected<SignInCommand, LoginError> commandFor(std::string_view id) {
  if (id == "claude") return SignInCommand{{"auth", "login", "--claudeai"}, true};
  if (id == "codex" || id == "grok") return SignInCommand{{"login", "--device-auth"}, false};
  if (id == "kimi") return SignInCommand{{"login", "--region", "global"}, false};
  if (id == "omp") {
    return std::unexpected(LoginError{
        501,
        "Oh My Pi uses an API key, not an account: run `omp` in the session's terminal and "
        "follow its setup."});
  }
  return std::unexpected(LoginError{501, std::string(id) + " has no sign-in Tandrel can run"});
}

struct Login {
  std::string Tool;
  std::string Phase;
  std::string URL;
  std::string Code;
  bool NeedsPaste = false;
  std::string Message;
  base::SysTime StartedAt{};
  int64_t window = -1;
  base::Signal cancel;
};

bool underWay(const Login& l) { return l.Phase == kStarting || l.Phase == kWaiting; }

// The sign-in table and the package's hooks. Never destroyed: StopSignInWatchers joins the
// watchers before the process leaves.
struct Table {
  std::mutex mu;  // the sign-in lock: the map and every field of every record
  std::map<std::string, std::shared_ptr<Login>, std::less<>> logins;
  PaneConnector connect;
  LoginTimings timings;
  // The watchers of the sign-ins under way; StopSignInWatchers takes them and starts afresh.
  std::unique_ptr<base::TaskGroup> watchers = std::make_unique<base::TaskGroup>();
};

Table& signIns() {
  static Table* t = new Table;
  return *t;
}

base::Json stateLocked(const Login& l) {
  base::Json j{{"tool", l.Tool}, {"phase", l.Phase}, {"needsPaste", l.NeedsPaste}};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(l.StartedAt.time_since_epoch());
  j["startedAt"] = static_cast<double>(ns.count()) / 1e9;
  if (!l.URL.empty()) j["url"] = l.URL;
  if (!l.Code.empty()) j["code"] = l.Code;
  if (!l.Message.empty()) j["message"] = l.Message;
  return j;
}

base::Result<std::unique_ptr<panes::Client>> connect() {
  PaneConnector c;
  {
    std::lock_guard lock(signIns().mu);
    c = signIns().connect;
  }
  if (!c) return base::Fail(base::Error("no pane host"));
  return c();
}

void failLocked(Login& l, std::string message) {
  l.Phase = "failed";
  l.Message = std::move(message);
}

// Marks a sign-in under way failed and wakes its watcher; false when it had already ended.
bool cancelLocked(Login& l, std::string_view message) {
  if (!underWay(l)) return false;
  failLocked(l, message.empty() ? "The sign-in was cancelled." : std::string(message));
  l.cancel.Close();
  return true;
}

void absorb(Login& l, std::string_view captured) {
  std::string plain = Plain(captured);
  std::lock_guard lock(signIns().mu);
  if (l.URL.empty()) l.URL = Link(plain);
  if (l.Code.empty() && !l.NeedsPaste) l.Code = UserCode(plain, l.URL);
  if (l.Phase == kStarting && !l.URL.empty() && (l.NeedsPaste || !l.Code.empty())) {
    l.Phase = kWaiting;
  }
}

void finish(Login& l, int64_t exitCode, std::string_view captured) {
  std::string last = LastLine(Plain(captured));
  std::lock_guard lock(signIns().mu);
  if (!underWay(l)) return;
  if (exitCode == 0) {
    l.Phase = "done";
  } else {
    failLocked(l, last.empty() ? "The sign-in didn't complete." : last);
  }
  logx::Printf("login: {} sign-in ended ({})", l.Tool, exitCode);
}

// Watches until the sign-in ends, then kills its window; when `stopping` closes first the
// window is left to finish the sign-in on its own.
void watchLogin(const std::shared_ptr<panes::Client>& c, std::shared_ptr<Login> l, int64_t window,
                LoginTimings timings, const base::Signal& stopping) {
  auto wake = base::Context::Background().WithSignal(l->cancel).WithSignal(stopping);
  auto limit = base::Clock::now() + timings.limit;
  bool leaving = false;
  for (;;) {
    auto next = std::min(base::Clock::now() + timings.tick, limit);
    if (wake.SleepFor(next - base::Clock::now())) {
      leaving = !l->cancel.Closed();
      break;
    }
    if (base::Clock::now() >= limit) {
      std::lock_guard lock(signIns().mu);
      cancelLocked(*l, "The sign-in timed out.");
      break;
    }
    std::string text;
    panes::CaptureOptions all;
    all.StartHistory = true;
    all.Join = true;
    if (auto captured = c->Capture(window, all)) {
      text = std::move(*captured);
      absorb(*l, text);
    }
    auto w = c->Get(window);
    if (w && w->Alive) continue;
    finish(*l, w ? w->ExitCode.value_or(-1) : -1, text);
    break;
  }
  if (!leaving) (void)c->KillWindow(window);
  (void)c->Close();
}

panes::NewWindowRequest windowFor(std::string_view id, std::vector<std::string> argv) {
  hostexec::EnvList env = hostexec::EnvSet(hostexec::AgentEnv(), "NO_COLOR", "1");
  env = hostexec::EnvSet(env, "BROWSER", "true");
  return panes::NewWindowRequest{
      .Name = "signin-" + std::string(id),
      .Argv = std::move(argv),
      .Cmdline = "",
      .Cwd = paths::Home(),
      .Env = std::move(env),
      .SetEnv = {},
      .Cols = kWindowCols,
      .Rows = kWindowRows,
      .Options = {{"@tandrel_signin", std::string(id)}},
      .Hidden = true,
      .KeepOnExit = true,
  };
}

bool hasControl(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

}  // namespace

void SetConnectPanes(PaneConnector c) {
  std::lock_guard lock(signIns().mu);
  signIns().connect = std::move(c);
}

void StopSignInWatchers() {
  std::unique_ptr<base::TaskGroup> running;
  {
    std::lock_guard lock(signIns().mu);
    running = std::exchange(signIns().watchers, std::make_unique<base::TaskGroup>());
  }
  running->Stop();
}

void SetLoginTimings(LoginTimings t) {
  std::lock_guard lock(signIns().mu);
  signIns().timings = t;
}

base::Json LoginState(std::string_view id) {
  Table& t = signIns();
  std::lock_guard lock(t.mu);
  auto it = t.logins.find(id);
  if (it == t.logins.end()) return base::Json{{"tool", id}, {"phase", "idle"}};
  return stateLocked(*it->second);
}

std::expected<base::Json, LoginError> StartLogin(std::string_view id) {
  auto cmd = commandFor(id);
  if (!cmd) return std::unexpected(cmd.error());
  Table& t = signIns();
  auto l = std::make_shared<Login>();
  LoginTimings timings;
  {
    std::lock_guard lock(t.mu);
    if (auto it = t.logins.find(id); it != t.logins.end() && underWay(*it->second)) {
      return stateLocked(*it->second);
    }
    l->Tool = std::string(id);
    l->Phase = kStarting;
    l->NeedsPaste = cmd->needsPaste;
    l->StartedAt = std::chrono::system_clock::now();
    t.logins[l->Tool] = l;
    timings = t.timings;
  }
  auto failed = [&](std::string why) {
    std::lock_guard lock(t.mu);
    if (l->Phase == kStarting) failLocked(*l, "Couldn't start the sign-in: " + why);
    return stateLocked(*l);
  };

  auto argv = Command(id);
  if (!argv) return failed(std::string(id) + " isn't installed.");
  argv->insert(argv->end(), cmd->args.begin(), cmd->args.end());
  PaneConnector hook;
  {
    std::lock_guard lock(t.mu);
    hook = t.connect;
  }
  if (!hook) return failed("no pane host.");
  auto c = hook();
  if (!c) return failed(c.error().Message());
  auto w = (*c)->NewWindow(windowFor(id, std::move(*argv)));
  if (!w) {
    (void)(*c)->Close();
    return failed(w.error().Message());
  }
  {
    std::lock_guard lock(t.mu);
    l->window = w->Index;
  }
  logx::Printf("login: {} sign-in started (window {})", id, w->Index);
  std::shared_ptr<panes::Client> client = std::move(*c);
  {
    std::lock_guard lock(t.mu);
    base::TaskGroup& watchers = *t.watchers;
    watchers.Go([client, l, index = w->Index, timings, stopping = watchers.Stopping()] {
      watchLogin(client, l, index, timings, stopping);
    });
  }
  return LoginState(id);
}

std::expected<base::Json, LoginError> SubmitCode(std::string_view id, std::string_view code) {
  std::string_view trimmed = base::TrimSpace(code);
  // Only the code itself and one Enter reach the terminal: no control character gets typed.
  if (trimmed.empty() || trimmed.size() >= kMaxCodeBytes || hasControl(trimmed)) {
    return std::unexpected(LoginError{400, "code required"});
  }
  int64_t window = -1;
  {
    Table& t = signIns();
    std::lock_guard lock(t.mu);
    auto it = t.logins.find(id);
    if (it != t.logins.end() && underWay(*it->second)) window = it->second->window;
  }
  if (window < 0) return std::unexpected(LoginError{400, "no sign-in under way"});
  auto c = connect();
  if (!c) return std::unexpected(LoginError{500, c.error().Message()});
  if (auto st = (*c)->SendKeys(window, {std::string(trimmed)}, true); !st) {
    (void)(*c)->Close();
    return std::unexpected(LoginError{500, st.error().Message()});
  }
  (void)(*c)->SendKeys(window, {"Enter"}, false);
  (void)(*c)->Close();
  return LoginState(id);
}

void Cancel(std::string_view id, std::string_view message) {
  Table& t = signIns();
  std::lock_guard lock(t.mu);
  if (auto it = t.logins.find(id); it != t.logins.end()) cancelLocked(*it->second, message);
}

}  // namespace halvorn::agents
