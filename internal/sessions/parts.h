// The engine's parts, each with one job and at most one lock, wired to one another. Lock
// order: a window's typing lock, then the pane link's or the typist's; the store's, then the
// log's (a failed save). The branch watcher's is held alone. No lock is held over a call to the
// pane host, git or the network, save a window's typing lock over that window's calls and the
// pane link's while it dials.
#pragma once

#include <string>

#include "base/tasks.h"
#include "sessions/branches.h"
#include "sessions/hosthandlers.h"
#include "sessions/launcher.h"
#include "sessions/oncelog.h"
#include "sessions/panelink.h"
#include "sessions/reconciler.h"
#include "sessions/sessions.h"
#include "sessions/store.h"
#include "sessions/typist.h"

namespace halvorn::sessions {

struct Parts {
  // `hostID` is the engine's own, which outlives the parts.
  Parts(const std::string& hostID, Engine::Connect connect)
      : panes(std::move(connect)),
        store(log),
        reconciler(hostID, panes, store),
        launcher(hostID, panes, store),
        typist(panes),
        branches(*this),
        host(panes, store) {}
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  OnceLog log;
  PaneLink panes;
  Store store;
  Reconciler reconciler;
  Launcher launcher;
  Typist typist;
  BranchWatcher branches;
  HostHandlers host;
  // The verbs' background work; the engine waits for it before the parts go.
  base::TaskGroup tasks;
};

// The parts behind an engine, for the package's own code and tests.
Parts& PartsOf(Engine& e);

}  // namespace halvorn::sessions
