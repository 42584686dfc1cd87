// TandrelHalvorn.exe: the tray program, a GUI program without a console. Its arguments are
// read as UTF-16 from the system and handed on in UTF-8.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "app.h"
#include "base/win32.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(halvorn::base::Narrow(argv[i]));
  LocalFree(argv);
  return halvorn::tray::trayMain(args);
}
