#include <windows.h>

#include <cstdio>
#include <fstream>

#include "base/childserver_run_test.h"
#include "base/fspath.h"
#include "base/win32.h"
#include "paths/testchild_test.h"

namespace halvorn::base::childtest {
namespace {

// Prints through the C runtime, so its line ends read CR LF.
int printer(const std::vector<std::string>& args) {
  std::fputs(args.at(0).c_str(), stdout);
  std::fclose(stdout);
  char buf[64];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  std::ofstream(FsPath(args.at(1)), std::ios::binary) << "closed";
  return 0;
}

int stuck(const std::vector<std::string>&) {
  std::fclose(stdout);
  Sleep(300000);
  return 0;
}

const bool registered =
    paths::testchild::Register("printer", printer) && paths::testchild::Register("stuck", stuck);

}  // namespace

std::vector<std::string> Printer(const std::string& text, const std::string& mark) {
  return paths::testchild::Argv("printer", {text, mark});
}

std::vector<std::string> Stuck() { return paths::testchild::Argv("stuck", {}); }

bool Running(int pid) {
  Handle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return h.Valid() && WaitForSingleObject(h.Get(), 0) == WAIT_TIMEOUT;
}

}  // namespace halvorn::base::childtest
