#include "agents/runner.h"

#include <iterator>

#include "agents/runner_platform.h"
#include "base/context.h"
#include "logx/logx.h"
#include "updater/https.h"
#include "updater/sha256.h"

namespace halvorn::agents {
namespace {

// Collects a script's body, refusing a status other than 200 and anything past the limit.
class ScriptSink : public updater::BodySink {
 public:
  explicit ScriptSink(std::string url) : url_(std::move(url)) {}
  base::Status Begin(long status, long long) override {
    if (status != 200) return base::Failf("Get {}: status {}", url_, status);
    return {};
  }
  base::Status Write(std::string_view data) override {
    if (body_.size() + data.size() > kScriptLimit) {
      return base::Failf("Get {}: install script larger than {} bytes", url_, kScriptLimit);
    }
    body_.append(data);
    return {};
  }
  std::string Take() { return std::move(body_); }

 private:
  std::string url_;
  std::string body_;
};

std::vector<std::string> joined(std::vector<std::string> argv, std::vector<std::string> more) {
  argv.insert(argv.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
  return argv;
}

}  // namespace

winutil::Command installerCommand(const InstallerRun& run, int output) {
  winutil::Command cmd;
  cmd.Path = run.Argv.empty() ? "" : run.Argv.front();
  cmd.Argv = run.Argv;
  cmd.Env = run.Env;
  cmd.Dir = run.Dir;
  cmd.Stdout = output;
  cmd.Stderr = output;
  return cmd;
}

base::Result<std::string> fetchScript(const std::string& url, const std::string& caFile) {
  ScriptSink sink(url);
  auto ctx = base::Context::Background().WithTimeout(kScriptFetchLimit);
  if (auto st = updater::HttpsGet(ctx, url, caFile, sink); !st) return base::Fail(st.error());
  return sink.Take();
}

bool runRowInstaller(const Installer& installer, const std::string& caFile,
                     const hostexec::EnvList& env, const std::string& dir,
                     std::chrono::nanoseconds limit, const Progress& progress) {
  std::vector<std::string> shell = installerShell();
  if (installer.ScriptURL.empty()) {
    return runInstaller(
        InstallerRun{joined(std::move(shell), commandArgs(installer.Command)), env, dir}, limit,
        progress);
  }
  // The script is fetched here rather than by the shell's own download, so its address is
  // checked as https, the certificate verified and its digest logged before it runs.
  std::string url(installer.ScriptURL);
  auto script = fetchScript(url, caFile);
  if (!script) {
    progress("Couldn't download the installer: " + script.error().Message());
    return false;
  }
  updater::Sha256 digest;
  digest.Update(*script);
  logx::Printf("agents: {} install script {} ({} bytes, sha256 {})", installer.ID, url,
               script->size(), digest.HexDigest());
  ScriptFolder folder;
  if (folder.Path().empty()) {
    progress("Couldn't start the installer: no private temporary folder");
    return false;
  }
  std::string path = folder.ScriptPath();
  if (auto st = writeScript(path, *script); !st) {
    progress("Couldn't start the installer: " + st.error().Message());
    return false;
  }
  return runInstaller(InstallerRun{joined(std::move(shell), scriptArgs(path)), env, dir}, limit,
                      progress);
}

}  // namespace halvorn::agents
