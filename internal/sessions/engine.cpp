#include <fmt/format.h>

#include "base/wholefile.h"
#include "paths/paths.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "sessions/sessions.h"
#include "sessions/verbs.h"

namespace halvorn::sessions {
namespace {

std::string loadHostID() {
  const std::string file = paths::HostIDFile();
  if (auto text = base::ReadWholeFile(file)) {
    if (std::string id = ParseUUID(*text); !id.empty()) return id;
  }
  std::string id = NewUUID();
  (void)writeFile(file, id, 0600);
  return id;
}

}  // namespace

Engine::Engine(Connect connect)
    : HostID(loadHostID()), parts_(std::make_unique<Parts>(HostID, std::move(connect))) {
  parts_->store.Load();
}

Engine::~Engine() { WaitBackground(); }

Parts& PartsOf(Engine& e) { return *e.parts_; }

std::optional<sessions::Session> Engine::Session(std::string_view id) {
  return parts_->store.Get(id);
}

void Engine::Put(const sessions::Session& s) { parts_->store.Put(s); }

base::Result<std::vector<Window>> Engine::ListWindows() { return parts_->reconciler.ListWindows(); }

Picture Engine::Snapshot() { return parts_->reconciler.Snapshot(); }

SharedPicture Engine::SharedSnapshot() { return parts_->reconciler.SharedSnapshot(); }

base::Status Engine::Tab(const TabBody& b) {
  base::Status st;
  if (b.Action == "new") {
    st = parts_->launcher.NewShell();
  } else if (b.Action == "close") {
    if (b.Index) st = parts_->panes.KillWindow(*b.Index);
  } else if (b.Action == "select") {
    if (b.Index) st = parts_->panes.SelectWindow(*b.Index);
  } else {
    return base::Fail(Errorf(400, "action must be select, new or close"));
  }
  // A tab that keeps failing the same way would fill the log.
  if (!st) parts_->log.Print(fmt::format("sessions: tab {}: {}", b.Action, st.error()));
  return {};
}

base::Result<Engine::Started> Engine::Start(const StartBody& b) {
  return parts_->launcher.Start(b);
}

base::Status Engine::NewShell() { return parts_->launcher.NewShell(); }

std::string Engine::TypeRoute(const PaneTarget& target, const std::string& text) {
  return parts_->typist.TypeRoute(target, text);
}

base::Result<base::Json> Engine::Command(std::string_view id, std::string_view verb,
                                         const VerbBody& body) {
  return sessions::Command(*parts_, id, verb, body);
}

bool Engine::BackgroundRunning() { return parts_->tasks.Running(); }

void Engine::WaitBackground() { parts_->tasks.Wait(); }

base::Result<Engine::Started> Engine::OpenBranch(const WorktreeOpenBody& b) {
  return parts_->branches.OpenBranch(b);
}

void Engine::DiscardWorktree(const WorktreeDiscardBody& b) { parts_->branches.DiscardWorktree(b); }

void Engine::DiscardWorktreeLater(const WorktreeDiscardBody& b) {
  parts_->tasks.Go([&p = *parts_, b] { p.branches.DiscardWorktree(b); });
}

void Engine::BranchLoop(const base::Signal& stop) { parts_->branches.Loop(stop); }

void Engine::Hook(const hooks::Report& r) { parts_->host.Hook(r); }

std::string Engine::TranscriptChunk(const WindowRef& ref, const ChunkBody& chunk) {
  return parts_->host.TranscriptChunk(ref, chunk);
}

base::Result<base::Json> Engine::ScreenRoute(const ScreenBody& b) {
  return parts_->host.ScreenRoute(b);
}

}  // namespace halvorn::sessions
