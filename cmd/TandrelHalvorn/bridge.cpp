#include "bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app.h"
#include "base/utf8.h"
#include "ctlclient/ctlclient.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "platform.h"
#include "views.h"
#include "winopen/winopen.h"
#include "winutil/shell/shell.h"

namespace halvorn::tray {
namespace {

using namespace std::chrono_literals;
using Params = std::vector<base::Json>;

constexpr auto kRequestTimeout = 90s;
constexpr auto kQuitTimeout = 10s;

base::Result<base::Json> nullOr(const base::Status& s) {
  if (!s) return base::Fail(s.error());
  return base::Json();
}

// A method of letters and a path from "/" without blanks or control characters: anything else
// would change the request line the control client writes.
bool plainRequestLine(std::string_view method, std::string_view path) {
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto printable = [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; };
  return !method.empty() && std::all_of(method.begin(), method.end(), letter) &&
         path.starts_with('/') && std::all_of(path.begin(), path.end(), printable);
}

base::Result<base::Json> request(const Params& p) {
  std::string method = Arg<std::string>(p, 0), path = Arg<std::string>(p, 1);
  if (!plainRequestLine(method, path)) {
    return base::Json{{"status", 400}, {"body", {{"error", "invalid method or path"}}}};
  }
  ctlclient::Body body;
  if (p.size() > 2 && !p[2].is_null()) body = ctlclient::Body::Value(p[2]);
  auto reply = ctlclient::Do(method, path, body, kRequestTimeout);
  if (reply.Err) return base::Json{{"status", 0}, {"error", "Tandrel Halvorn isn't running"}};
  bool ok = false;
  base::Json decoded = reply.Body.empty() ? base::Json() : base::ParseJSON(reply.Body, &ok);
  return base::Json{{"status", reply.Status}, {"body", ok ? decoded : base::Json()}};
}

base::Result<base::Json> openTerminal(const Params& p) {
  holdFlyout(2s);
  return nullOr(winutil::OpenTerminal(
      Arg<std::string>(p, 1), {consoleExe(), "attach", std::to_string(Arg<int64_t>(p, 0))}));
}

base::Result<base::Json> openURL(const Params& p) {
  std::string url = Arg<std::string>(p, 0);
  if (!url.starts_with("https://")) return base::Fail(base::Error("only https links open"));
  holdFlyout(3s);
  return nullOr(winopen::URL(url));
}

base::Result<base::Json> installGit(const Params&) {
  holdFlyout(2s);
  return nullOr(winutil::OpenTerminal("Install Git for Windows", gitInstallArgv()));
}

base::Result<base::Json> quit(const Params& p) {
  int64_t agents = Arg<int64_t>(p, 0);
  if (agents > 0) {
    holdFlyout(60s);
    int answer = winutil::MessageBox("Tandrel Halvorn", quitQuestion(agents),
                                     winutil::kMbOkCancel | winutil::kMbIconWarning);
    holdFlyout(0s);
    if (answer != winutil::kIdOk) return base::Json();
  }
  ctlclient::Do("POST", "/halvorn/quit", ctlclient::Body::Raw("{}"), kQuitTimeout);
  quitTray();
  return base::Json();
}

}  // namespace

std::string quitQuestion(int64_t agents) {
  return fmt::format(
      "{} agent(s) are running. They keep running after you quit, but Tandrel Kelm can't reach "
      "them until Tandrel Halvorn starts again. Quit?",
      agents);
}

Handlers bridge() {
  return {
      {"halvornRequest", request},
      {"halvornOpenTerminal", openTerminal},
      {"halvornOpenURL", openURL},
      {"halvornCopy",
       [](const Params& p) { return nullOr(winutil::SetClipboard(Arg<std::string>(p, 0))); }},
      {"halvornPaste",
       [](const Params&) -> base::Result<base::Json> {
         return std::string(base::TrimUnicodeSpace(winutil::GetClipboard()));
       }},
      {"halvornOpenAgents",
       [](const Params&) -> base::Result<base::Json> {
         hideFlyout();
         startTask(openAgents);
         return base::Json();
       }},
      {"halvornPing",
       [](const Params& p) -> base::Result<base::Json> {
         // Page text may carry daemon text: no line of the log is cut or forged by it.
         logx::Printf("ui: page says: {}", winutil::StripControl(Arg<std::string>(p, 0)));
         return base::Json();
       }},
      {"halvornHide",
       [](const Params&) -> base::Result<base::Json> {
         hideFlyout();
         return base::Json();
       }},
      {"halvornStartAtLogin",
       [](const Params&) -> base::Result<base::Json> {
         return winutil::StartsAtLogin(kStartAtLoginName);
       }},
      {"halvornSetStartAtLogin",
       [](const Params& p) {
         return nullOr(
             winutil::SetStartAtLogin(kStartAtLoginName, paths::Executable(), Arg<bool>(p, 0)));
       }},
      {"halvornInstallGit", installGit},
      {"halvornQuit", quit},
  };
}

}  // namespace halvorn::tray
