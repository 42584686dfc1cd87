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

void Engine::put(const sessions::Session& s) { parts_->store.Put(s); }

base::Result<std::vector<Window>> Engine::ListWindows() { return parts_->reconciler.ListWindows(); }

Picture Engine::Snapshot() { return parts_->reconciler.Snapshot(); }

SharedPicture Engine::SharedSnapshot() { return parts_->reconciler.SharedSnapshot(); }

base::Status Engine::killWindow(int64_t index) { return parts_->panes.KillWindow(index); }

base::Status Engine::SelectWindow(int64_t index) { return parts_->panes.SelectWindow(index); }

void Engine::logOnce(const std::string& line) { parts_->log.Print(line); }

base::Result<Engine::Started> Engine::Start(std::string_view tool, std::string_view folder,
                                            std::string_view cloneURL, std::string_view message,
                                            const std::vector<base::Json>& attachments,
                                            const std::vector<std::string>& extraArgs) {
  return parts_->launcher.Start(tool, folder, cloneURL, message, attachments, extraArgs);
}

base::Status Engine::NewShell() { return parts_->launcher.NewShell(); }

std::string Engine::TypeRoute(const PaneTarget& target, const std::string& text) {
  return parts_->typist.TypeRoute(target, text);
}

base::Result<base::Json> Engine::Command(std::string_view id, std::string_view verb,
                                         const base::Json& body) {
  return sessions::Command(*parts_, id, verb, body);
}

void Engine::background(std::function<void()> fn) { parts_->tasks.Go(std::move(fn)); }

bool Engine::BackgroundRunning() { return parts_->tasks.Running(); }

void Engine::WaitBackground() { parts_->tasks.Wait(); }

base::Result<Engine::Started> Engine::OpenBranch(std::string_view folder, std::string_view branch,
                                                 std::string_view parentBranch,
                                                 std::string_view repository, std::string_view tool,
                                                 std::string_view display) {
  return parts_->branches.OpenBranch(folder, branch, parentBranch, repository, tool, display);
}

void Engine::DiscardWorktree(std::string_view repository, std::string_view branch,
                             std::string_view sessionID) {
  parts_->branches.DiscardWorktree(repository, branch, sessionID);
}

void Engine::BranchLoop(const base::Signal& stop) { parts_->branches.Loop(stop); }

void Engine::Hook(int64_t window, const std::string& pane, const std::string& state,
                  const std::string& transcript, const std::string& agentSession) {
  parts_->host.Hook(window, pane, state, transcript, agentSession);
}

std::string Engine::TranscriptChunk(const base::Json& body) {
  return parts_->host.TranscriptChunk(body);
}

base::Result<base::Json> Engine::ScreenRoute(const base::Json& body) {
  return parts_->host.ScreenRoute(body);
}

}  // namespace halvorn::sessions
