#include "ctl.h"

#include <array>
#include <cstdio>
#include <vector>

#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "ctlclient/ctlclient.h"
#include "json_indent.h"

namespace halvorn {
namespace {

using namespace std::chrono_literals;

// A request may run long on the daemon's side (installs, merges).
constexpr auto kCtlTimeout = 90s;

constexpr std::array kVerbs{
    CtlVerb{"health", "GET", "/health"},
    CtlVerb{"state", "GET", "/state"},
    CtlVerb{"status", "GET", "/halvorn/status"},
    CtlVerb{"signin", "POST", "/halvorn/signin"},
    CtlVerb{"enroll", "POST", "/halvorn/enroll"},
    CtlVerb{"enroll-callback", "POST", "/halvorn/enroll-callback"},
    CtlVerb{"signout", "POST", "/halvorn/signout"},
    CtlVerb{"servers", "GET", "/halvorn/servers"},
    CtlVerb{"attach", "POST", "/halvorn/attach"},
    CtlVerb{"detach", "POST", "/halvorn/detach"},
    CtlVerb{"machine-name", "POST", "/halvorn/machine-name"},
    CtlVerb{"agents/install", "POST", "/halvorn/agents/install"},
    CtlVerb{"install-state", "GET", "/halvorn/install-state"},
    CtlVerb{"approvals", "POST", "/halvorn/approvals"},
    CtlVerb{"windows", "GET", "/halvorn/windows"},
    CtlVerb{"start", "POST", "/agent-sessions/start"},
    CtlVerb{"quit", "POST", "/halvorn/quit"},
};

std::string usageText() {
  std::vector<std::string> verbs;
  for (const auto& v : kVerbs) verbs.emplace_back(v.verb);
  return "usage: tandrel-halvorn ctl <verb> [json]\nverbs: " + base::Join(verbs, ", ") +
         ", or a /path\n";
}

// The body the further arguments give; a refusal when they are neither JSON nor a text form.
std::expected<std::optional<std::string>, CtlRefusal> bodyOf(std::string_view verb, Args more) {
  if (more.empty()) return std::nullopt;
  std::string joined = base::Join(std::vector<std::string>(more.begin(), more.end()), " ");
  if (base::TrimSpace(joined).starts_with("{")) return joined;
  if (verb == "enroll" || verb == "enroll-callback") {
    return base::WriteJSON(base::Json{{"link", joined}});
  }
  if (verb == "machine-name") return base::WriteJSON(base::Json{{"name", joined}});
  return std::unexpected(CtlRefusal{"ctl: the body must be a JSON object\n", 2});
}

// Method and path of a verb: a table verb, "/path", "a/b", or "METHOD /path".
std::optional<std::pair<std::string, std::string>> target(std::string_view verb, bool hasBody) {
  for (const auto& v : kVerbs) {
    if (v.verb == verb) return std::pair{std::string(v.method), std::string(v.path)};
  }
  std::string method = hasBody ? "POST" : "GET";
  if (verb.starts_with("/")) return std::pair{method, std::string(verb)};
  if (verb.find('/') != std::string_view::npos && verb.find(' ') == std::string_view::npos &&
      verb.find(':') == std::string_view::npos) {
    return std::pair{method, std::string("/").append(verb)};
  }
  size_t blank = verb.find(' ');
  if (blank != std::string_view::npos && blank > 0 && blank + 1 < verb.size() &&
      verb[blank + 1] == '/') {
    return std::pair{std::string(verb.substr(0, blank)), std::string(verb.substr(blank + 1))};
  }
  return std::nullopt;
}

void writeAll(FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace

std::span<const CtlVerb> CtlVerbs() { return kVerbs; }

std::expected<CtlCall, CtlRefusal> ParseCtl(Args rest) {
  if (rest.empty()) return std::unexpected(CtlRefusal{usageText(), 2});
  const std::string& verb = rest[0];
  auto body = bodyOf(verb, rest.subspan(1));
  if (!body) return std::unexpected(body.error());
  auto where = target(verb, body->has_value());
  if (!where) {
    return std::unexpected(CtlRefusal{"ctl: unknown verb " + base::Quote(verb) + "\n", 2});
  }
  CtlCall call{where->first, where->second, *body};
  if (!call.body && call.method == "POST") call.body = "{}";
  return call;
}

int ctl(Args rest) {
  auto call = ParseCtl(rest);
  if (!call) {
    writeAll(stderr, call.error().message);
    return call.error().code;
  }
  ctlclient::Body body = call->body ? ctlclient::Body::Raw(*call->body) : ctlclient::Body();
  ctlclient::Reply reply = ctlclient::Do(call->method, call->path, body, kCtlTimeout);
  if (reply.Err) {
    writeAll(stderr, "ctl: Tandrel Halvorn isn't running (" + reply.Err->Message() + ")\n");
    return 1;
  }
  if (auto pretty = IndentJSON(reply.Body)) {
    writeAll(stdout, *pretty + "\n");
  } else {
    writeAll(stdout, reply.Body);
  }
  std::fflush(stdout);
  return reply.Status < 400 ? 0 : 1;
}

}  // namespace halvorn
