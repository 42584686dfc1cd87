#include "delegation/shim.h"

#include <mutex>

#include "base/env.h"
#include "base/socket.h"
#include "base/stdio.h"
#include "base/strings.h"
#include "delegation/shim_platform.h"
#include "delegation/shimstream.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn::delegation {
namespace {

std::mutex hookMu;
PaneWindowHook& hookLocked() {
  static PaneWindowHook hook;
  return hook;
}

PaneWindowHook paneWindowHook() {
  std::lock_guard lock(hookMu);
  return hookLocked();
}

std::string label(long long window) { return "w" + std::to_string(window); }

}  // namespace

void SetPaneWindowHook(PaneWindowHook hook) {
  std::lock_guard lock(hookMu);
  hookLocked() = std::move(hook);
}

std::string HelloWindow() {
  if (auto n = base::ParseInt(base::TrimSpace(base::Getenv("TANDREL_WINDOW")))) return label(*n);
  std::string pane = base::Getenv("TMUX_PANE");
  if (auto hook = paneWindowHook(); hook && !pane.empty()) {
    if (auto window = hook(pane)) return label(*window);
  }
  return "w-1";
}

int RunShim() {
  logx::Quiet();
  base::IgnoreSigpipe();  // a hub that goes away fails the write instead of ending the shim
  rawStdio();
  runShim({.in = readStdin,
           .out = [](std::string_view line) { (void)base::WriteStdout(line); },
           .socketPath = paths::DelegationSocket(),
           .hello = HelloWindow()});
  return 0;
}

}  // namespace halvorn::delegation
