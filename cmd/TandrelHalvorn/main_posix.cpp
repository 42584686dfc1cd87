// TandrelHalvorn on Linux: the tray program.
#include <signal.h>

#include <string>
#include <vector>

#include "app.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return halvorn::tray::trayMain(std::vector<std::string>(argv + 1, argv + argc));
}
