#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/socket.h"
#include "hostexec/rules.h"
#include "hostexec/shell_platform.h"
#include "hostexec/write_posix.h"
#include "paths/paths.h"

extern char** environ;

namespace halvorn::hostexec {
namespace {

constexpr std::string_view kSystemBash = "/bin/bash";

// Reads of the daemon's environment and its changes take this lock: the C library's setenv
// is not safe beside readers.
std::mutex& environMu() {
  static std::mutex mu;
  return mu;
}

bool isFile(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isExecutable(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

void addPlatformFacts(DiscoveryFacts& f, const EnvList&) {
  f.fixedBashes = {std::string(kSystemBash)};
  f.isFile = isFile;
  f.isCandidate = isExecutable;
}

EnvList ProcessEnv() {
  std::lock_guard lock(environMu());
  EnvList out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

base::Result<std::string> LookPath(std::string_view name, const EnvList& env) {
  return lookPathIn(name, EnvGet(env, "PATH"), "", SearchFacts{false, isExecutable});
}

// Through ".tmp": a bash starting meanwhile sources the old file or the new one, never half.
base::Status WriteBashEnv() {
  std::string target = BashEnvFile();
  std::string tmp = target + ".tmp";
  base::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.Valid()) return base::Fail(base::ErrnoError("open " + tmp, errno));
  base::Status st = writeAll(fd.Get(), bashEnvText(false));
  if (st && ::fchmod(fd.Get(), 0644) != 0) st = base::Fail(base::ErrnoError("chmod " + tmp, errno));
  if (st && ::close(fd.Release()) != 0) st = base::Fail(base::ErrnoError("close " + tmp, errno));
  if (st && ::rename(tmp.c_str(), target.c_str()) != 0)
    st = base::Fail(base::ErrnoError("rename " + tmp, errno));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

// The environment is the only source of PATH here; new installs land in folders already on it.
void RefreshPath() {}

}  // namespace halvorn::hostexec
