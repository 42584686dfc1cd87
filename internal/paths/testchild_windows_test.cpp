#include <windows.h>
// The system headers below use the types windows.h declares.
#include <shellapi.h>

#include "base/win32.h"
#include "paths/paths.h"
#include "paths/testchild_test.h"

namespace halvorn::paths::testchild {
namespace {

constexpr std::string_view kFlag = "--halvorn-test-child=";

std::vector<std::string> ownArgs() {
  int n = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(base::Narrow(words[i]));
  LocalFree(words);
  return out;
}

}  // namespace

bool Register(std::string_view name, Helper helper) {
  std::vector<std::string> args = ownArgs();
  if (args.size() >= 2 && args[1] == std::string(kFlag) + std::string(name)) {
    ExitProcess(static_cast<UINT>(helper(std::vector<std::string>(args.begin() + 2, args.end()))));
  }
  return true;
}

std::vector<std::string> Argv(std::string_view name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{Executable(), std::string(kFlag) + std::string(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace halvorn::paths::testchild
