#include <re2/re2.h>

#include <limits>

#include "base/base64.h"
#include "base/socket.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "hostexec/files.h"
#include "hostexec/runner.h"
#include "hostexec/vms/bodies.h"
#include "hostexec/vms/vms.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "vpath/vpath.h"

namespace halvorn::hostexec {
namespace {

// What the debug log keeps of a command and of each stream.
constexpr size_t kDebugCommandBytes = 400;
constexpr size_t kDebugOutputBytes = 300;

// Seconds as a duration, saturating: a huge time-out waits "forever", never a negative time.
Duration seconds(double s) {
  constexpr double kMaxSeconds = static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e9;
  if (s >= kMaxSeconds) return Duration::max();
  return Duration(static_cast<int64_t>(s * 1e9));
}

void debugExec(const ProcResult& r, const std::string& text) {
  if (!settings::Bool(settings::kDebugExec)) return;
  logx::Printf("exec[{}{}] {}\n  stdout: {}\n  stderr: {}", r.ExitCode,
               r.TimedOut ? " timeout" : "", text.substr(0, kDebugCommandBytes),
               r.Stdout.substr(0, kDebugOutputBytes), r.Stderr.substr(0, kDebugOutputBytes));
  if (r.Stdout.empty()) replacePrivate(paths::in({"last-empty-exec.sh"}), text);
}

base::Json reply(std::string_view out, std::string_view err, int code) {
  const vpath::Mapper& m = vpath::Default();
  return base::Json{{"stdout", m.MapOutput(out)}, {"stderr", m.MapOutput(err)}, {"exitCode", code}};
}

}  // namespace

ExecRequest parseExecBody(const base::Json& body) {
  ExecRequest req;
  if (!body.is_object()) return req;
  if (auto t = body.find("timeout"); t != body.end() && t->is_number()) {
    double s = t->get<double>();
    if (s > 0) req.timeout = seconds(s);
  }
  if (auto a = body.find("argv"); a != body.end() && a->is_array() && !a->empty()) {
    std::vector<std::string> argv;
    for (const auto& e : *a) {
      if (!e.is_string()) break;
      argv.push_back(e.get<std::string>());
    }
    if (argv.size() == a->size()) req.argv = std::move(argv);
  }
  if (auto c = body.find("command"); c != body.end() && c->is_string())
    req.command = c->get<std::string>();
  return req;
}

std::string MapCommand(std::string_view command) {
  static const RE2 kEchoBase64(R"(echo ([A-Za-z0-9+/]+={0,2}) \| base64 -d)");
  const vpath::Mapper& m = vpath::Default();
  std::string line = m.MapForBash(command);
  if (line.find("base64 -d") == std::string::npos) return line;
  std::string out;
  re2::StringPiece rest(line), word;
  size_t copied = 0;
  while (RE2::FindAndConsume(&rest, kEchoBase64, &word)) {
    auto decoded = base::Base64Decode(std::string_view(word.data(), word.size()));
    if (!decoded || !base::ValidUTF8(*decoded) ||
        decoded->find(std::string(vpath::kVirtualHome) + "/") == std::string::npos) {
      continue;
    }
    size_t at = static_cast<size_t>(word.data() - line.data());
    out.append(line, copied, at - copied);
    out += base::Base64Encode(m.MapTextToReal(*decoded));
    copied = at + word.size();
  }
  out.append(line, copied);
  return out;
}

std::pair<int, base::Json> Run(const base::Json& body) {
  ExecRequest req = parseExecBody(body);
  if (!req.argv && (!req.command || req.command->empty()))
    return {400, base::Json{{"error", "Missing 'command' field"}}};
  EnvList env = CommandEnv();
  std::string home = paths::Home();
  const vpath::Mapper& m = vpath::Default();
  ProcResult r;
  std::string text;
  if (req.argv) {
    std::vector<std::string> mapped;
    for (const auto& a : *req.argv) mapped.push_back(m.MapValueForBash(a));
    auto found = LookPath(req.argv->front(), env);
    if (!found) return {200, reply("", req.argv->front() + ": command not found\n", 127)};
    text = base::Join(mapped, " ");
    r = RunProc(*found, std::vector<std::string>(mapped.begin() + 1, mapped.end()), std::move(env),
                home, std::nullopt, req.timeout);
  } else {
    auto shell = FindShell();
    if (!shell) return {200, reply("", std::string(kNoGitBash) + "\n", 127)};
    text = *req.command;
    r = RunProc(shell->Bash, bashArgs(MapCommand(*req.command)), std::move(env), home, std::nullopt,
                req.timeout);
  }
  debugExec(r, text);
  return {200, reply(r.Stdout, r.Stderr, r.TimedOut ? 124 : r.ExitCode)};
}

}  // namespace halvorn::hostexec
