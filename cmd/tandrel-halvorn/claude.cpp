#include "claude.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fspath.h"
#include "base/json.h"
#include "base/jsonbody.h"
#include "ctlclient/ctlclient.h"
#include "panes/life/attach.h"
#include "spawn_detached.h"

namespace halvorn {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string workingFolder() {
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  return ec ? "" : base::FsString(here);
}

}  // namespace

int runClaude(Args args) {
  if (!ensureDaemon()) {
    writeStderr("tandrel-claude: Tandrel Halvorn isn't running and couldn't be started.\n");
    return 1;
  }
  base::Json body = {{"tool", "claude"},
                     {"cwd", workingFolder()},
                     {"extraArgs", std::vector<std::string>(args.begin(), args.end())}};
  auto reply =
      ctlclient::JSON("POST", "/agent-sessions/start", ctlclient::Body::Value(body), kStartTimeout);
  auto window = reply.Object.find("window");
  if (!reply.Err && reply.Status == 200 && window != reply.Object.end() && window->is_number()) {
    return panes::RunAttach(base::truncateClamped(window->get<double>()), false);
  }
  std::string message;
  auto error = reply.Object.find("error");
  if (error != reply.Object.end() && error->is_string()) message = error->get<std::string>();
  if (message.empty() && reply.Err) message = reply.Err->Message();
  writeStderr("tandrel-claude: couldn't start the session: " + message + "\n");
  return 1;
}

}  // namespace halvorn
