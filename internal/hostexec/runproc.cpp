#include <algorithm>

#include "hostexec/runproc_platform.h"

namespace halvorn::hostexec {

std::vector<std::string> procArgv(const ProcSpec& spec) {
  std::vector<std::string> argv{spec.path};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  return argv;
}

ProcResult startFailure(const std::string& path, const base::Error& e) {
  return ProcResult{127, "", path + ": " + e.Message(), false};
}

Duration runWait(const ProcSpec& spec) {
  Duration timeout = spec.timeout <= Duration::zero() ? kDefaultTimeout : spec.timeout;
  return std::max(timeout, kMinimumWait);
}

ProcResult runResult(const std::optional<base::Result<int>>& status, bool timedOut, std::string out,
                     std::string err) {
  ProcResult r{0, std::move(out), std::move(err), timedOut};
  if (status) r.ExitCode = *status ? **status : (timedOut ? 0 : 127);
  return r;
}

ProcResult RunProc(const std::string& path, std::vector<std::string> args, EnvList env,
                   const std::string& folder, const std::optional<std::string>& stdinBytes,
                   Duration timeout) {
  return runProc(ProcSpec{path, std::move(args), std::move(env), folder, stdinBytes, timeout},
                 Holder::Job);
}

}  // namespace halvorn::hostexec
