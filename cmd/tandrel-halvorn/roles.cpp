#include "roles.h"

#include <array>
#include <cstdio>
#include <iostream>

#include "claude.h"
#include "ctl.h"
#include "daemon/daemon.h"
#include "delegation/shim.h"
#include "hooks/hooks.h"
#include "install_binaries.h"
#include "login_check.h"
#include "panes/life/attach.h"
#include "panes/life/lifecycle.h"
#include "ps_role.h"
#include "run.h"
#include "start_terminal.h"
#include "tmux_role.h"
#include "version.h"

namespace halvorn {
namespace {

int help(Args) {
  usage();
  return 0;
}

int version(Args) {
  std::fwrite("tandrel-halvorn ", 1, 16, stdout);
  std::fwrite(kVersion.data(), 1, kVersion.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int runAttach(int window, bool passive) { return panes::RunAttach(window, passive); }

int attach(Args rest) { return attachWith(rest, runAttach); }

int panehost(Args) { return panes::RunHost(); }

// The daemon ignores its arguments.
int serve(Args) {
  return daemon::Serve({.InstallBinaries = installBinaries, .StartTerminal = startTerminal});
}

int mcpDelegation(Args) { return delegation::RunShim(); }

int hook(Args rest) { return hooks::Run(rest.empty() ? "done" : rest[0], std::cin); }

// The sign-in diagnostic needs its tool; without one it leaves quietly.
int login(Args rest) { return rest.empty() ? 2 : loginCheck(std::string(rest[0])); }

constexpr std::array kNameRoles{
    Role{"ps", runPs},
    Role{"tmux", runTmux},
    Role{"python", runPython},
    Role{"python3", runPython},
    Role{"tandrel-claude", runClaude},
};

constexpr std::array kArgumentRoles{
    Role{"-h", help},          Role{"help", help},
    Role{"--help", help},      Role{"-v", version},
    Role{"version", version},  Role{"--version", version},
    Role{"serve", serve},      Role{"panehost", panehost},
    Role{"attach", attach},    Role{"ctl", ctl},
    Role{"claude", runClaude}, Role{"__hook", hook},
    Role{"__login", login},    Role{"__mcp-delegation", mcpDelegation},
    Role{"__tmux", runTmux},   Role{"__ps", runPs},
};

}  // namespace

std::span<const Role> NameRoles() { return kNameRoles; }
std::span<const Role> ArgumentRoles() { return kArgumentRoles; }

int unbuilt(Args) {
  usage();
  return 2;
}

}  // namespace halvorn
